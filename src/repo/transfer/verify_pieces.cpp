#include "repo/transfer/verify_pieces.hpp"

#include <algorithm>
#include <atomic>
#include <string>

#include "repo/documents/import.hpp"
#include "repo/model/element_c14n.hpp"

namespace korvane_repo::verify {

namespace {

using export_::ObjectMap;
using object::ElementObject;
using object::Object;

// Pieces per thread, so that threads that end early take more.
constexpr std::size_t kPiecesPerThread = 8;
// Times an element too large for one piece is split into its children.
constexpr int kSplitRounds = 8;
// Wraps the subtrees of one piece into one document; it declares nothing,
// so each subtree's text, which declares what it uses, means what it means alone.
constexpr std::string_view kWrapStart = "<w>";
constexpr std::string_view kWrapEnd = "</w>";

// About the bytes one object writes, its subtree left out.
std::size_t own_bytes(const Object& object) {
  return std::visit(
      [](const auto& record) -> std::size_t {
        using T = std::decay_t<decltype(record)>;
        if constexpr (std::is_same_v<T, ElementObject>) {
          std::size_t bytes = 2 * record.local_name.size() + 5;
          for (const auto& attribute : record.attributes) bytes += attribute.local_name.size() + attribute.value.size() + 4;
          return bytes;
        } else if constexpr (std::is_same_v<T, object::TextObject> || std::is_same_v<T, object::CommentObject>) {
          return record.content.size() + 1;
        } else {
          return 8;
        }
      },
      object.value());
}

// A subtree: about the bytes it writes, and whether the batch holds any of its objects.
struct Weight {
  std::size_t bytes = 0;
  bool sent = false;
};

// A stored element whose text is known weighs that text.
Weight weigh(const ContentHash& at, const Writer& writer, const ObjectMap& batch) {
  Weight weight;
  std::vector<ContentHash> open{at};
  while (!open.empty()) {
    const ContentHash hash = open.back();
    open.pop_back();
    if (const std::size_t known = writer.known_bytes(hash); known != 0) {
      weight.bytes += known;
      continue;
    }
    const Object* object = writer.find(hash);
    if (object == nullptr) continue;
    weight.bytes += own_bytes(*object);
    if (const auto* element = object->as<ElementObject>()) {
      weight.sent = weight.sent || batch.contains(hash);
      open.insert(open.end(), element->children.begin(), element->children.end());
    }
  }
  return weight;
}

std::vector<ContentHash> element_children(const ContentHash& at, const Writer& writer) {
  std::vector<ContentHash> out;
  const Object* object = writer.find(at);
  if (const auto* element = object != nullptr ? object->as<ElementObject>() : nullptr)
    for (const auto& child : element->children)
      if (const Object* found = writer.find(child); found != nullptr && found->as<ElementObject>()) out.push_back(child);
  return out;
}

// The elements checked each by its own text, and the pieces below them.
struct Plan {
  std::vector<ContentHash> split;                // the top first
  std::vector<std::vector<ContentHash>> pieces;  // subtrees, in document order
};

struct Unit {
  ContentHash hash;
  std::optional<Weight> weight;
  std::size_t bytes() const { return weight->bytes; }
};

// Splits the top into its element children, and again each child that is too
// large for a piece while there are rounds left; then groups the subtrees in
// order into pieces of about equal size. A subtree of stored objects alone
// has nothing to check and is left out.
Plan plan_pieces(const ContentHash& top, const Writer& writer, const ObjectMap& batch, work::Pool& pool) {
  Plan plan{.split = {top}, .pieces = {}};
  std::vector<Unit> units;
  for (const auto& child : element_children(top, writer)) units.push_back({.hash = child, .weight = {}});
  std::size_t piece_bytes = 0;
  for (int round = 0;; ++round) {
    pool.for_each(units.size(), [&](std::size_t i) {
      if (!units[i].weight) units[i].weight = weigh(units[i].hash, writer, batch);
    });
    std::erase_if(units, [](const Unit& unit) { return !unit.weight->sent; });
    if (round == 0) {
      std::size_t total = 0;
      for (const auto& unit : units) total += unit.bytes();
      piece_bytes = std::max<std::size_t>(1, total / (pool.threads() * kPiecesPerThread));
    }
    if (round == kSplitRounds || std::ranges::none_of(units, [&](const Unit& u) { return u.bytes() > 2 * piece_bytes; })) break;
    std::vector<Unit> next;
    for (const auto& unit : units) {
      auto children = unit.bytes() > 2 * piece_bytes ? element_children(unit.hash, writer) : std::vector<ContentHash>{};
      if (children.empty()) {
        next.push_back(unit);
        continue;
      }
      plan.split.push_back(unit.hash);
      for (const auto& child : children) next.push_back({.hash = child, .weight = {}});
    }
    units = std::move(next);
  }
  std::size_t filled = piece_bytes;
  for (const auto& unit : units) {
    if (filled >= piece_bytes) {
      plan.pieces.emplace_back();
      filled = 0;
    }
    plan.pieces.back().push_back(unit.hash);
    filled += unit.bytes();
  }
  return plan;
}

// The batch elements one piece's import makes again, when they include each
// of its subtrees' tops that the batch holds.
std::optional<std::vector<ContentHash>> import_piece(const std::vector<ContentHash>& tops, const Writer& writer,
                                                     const ObjectMap& batch) {
  std::string text(kWrapStart);
  for (const auto& top : tops) {
    auto own = writer.write(top);
    if (!own) return std::nullopt;
    text += own->text;
  }
  text += kWrapEnd;
  Reproduced made(batch);
  if (!import::prepare_import_into(text, made)) return std::nullopt;
  std::ranges::sort(made.hashes);
  for (const auto& top : tops)
    if (batch.contains(top) && !std::ranges::binary_search(made.hashes, top)) return std::nullopt;
  return std::move(made.hashes);
}

// Whether an element split into pieces is its own: by its text (the top's
// is given), unless it is stored.
bool split_matches(const ContentHash& hash, std::string_view given, const Writer& writer, const ObjectMap& batch) {
  const auto it = batch.find(hash);
  if (it == batch.end()) return true;
  if (!given.empty()) return hashes_to(hash, *it->second.as<ElementObject>(), given);
  auto own = writer.write(hash);
  return own && hashes_to(hash, *it->second.as<ElementObject>(), own->text);
}

}  // namespace

bool hashes_to(const ContentHash& hash, const ElementObject& element, std::string_view text) {
  const auto hashes = element_c14n::hash_outermost_element(text);
  return hashes && hashes->exclusive == hash && hashes->inclusive == element.inclusive_hash;
}

std::optional<std::vector<ContentHash>> confirm_in_pieces(const ContentHash& top, std::string_view text,
                                                          const Writer& writer, const ObjectMap& batch,
                                                          work::Pool& pool) {
  try {
    const Plan plan = plan_pieces(top, writer, batch, pool);
    std::vector<std::optional<std::vector<ContentHash>>> found(plan.pieces.size());
    std::atomic<bool> fails{false};
    pool.run(plan.split.size() + plan.pieces.size(), [&](std::size_t i) {
      if (fails.load()) return;
      if (i < plan.split.size()) {
        if (!split_matches(plan.split[i], i == 0 ? text : std::string_view(), writer, batch)) fails = true;
      } else if (!(found[i - plan.split.size()] = import_piece(plan.pieces[i - plan.split.size()], writer, batch))) {
        fails = true;
      }
    });
    if (fails) return std::nullopt;
    std::vector<ContentHash> confirmed;
    for (const auto& hash : plan.split)
      if (batch.contains(hash)) confirmed.push_back(hash);
    for (auto& piece : found) confirmed.insert(confirmed.end(), piece->begin(), piece->end());
    return confirmed;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace korvane_repo::verify
