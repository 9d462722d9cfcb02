#include "repo/sync.hpp"

#include <fmt/format.h>

#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "repo/graph.hpp"
#include "repo/refs.hpp"
#include "repo/store/subtree_walk.hpp"

namespace korvane_repo::sync {

namespace {

constexpr std::string_view kSourceRefNotFound = "source ref not found: ";
constexpr std::string_view kCannotFastForward = "cannot fast-forward '{}': destination is not an ancestor of source";
constexpr std::string_view kRefMoved = "ref changed during synchronisation: ";

// Writes `source` into the destination ref if it still holds `judged`.
awaitable<Result<bool>> move_ref(const store::RefStore& refs, std::string name, std::optional<ContentHash> judged,
                                 ContentHash source) {
  auto swapped = co_await refs.cas_ref(name, judged, source);
  if (!swapped) co_return std::unexpected(std::move(swapped.error()));
  if (!*swapped) co_return std::unexpected(error::Error::ref(std::string(kRefMoved) + name));
  co_return true;
}

// A branch by its own name, any other ref by its full name.
std::string_view shown_name(std::string_view ref) {
  if (ref.starts_with(refs::kHeadsPrefix)) ref.remove_prefix(refs::kHeadsPrefix.size());
  return ref;
}

// The objects of `objects` reachable from `root` that the destination lacks.
// A held object's closure is held (stores keep their objects closed under
// links), so the search stops there; each level is asked in one contains_all.
awaitable<Result<std::unordered_set<ContentHash>>> missing_objects(const export_::ObjectMap& objects,
                                                                   const store::ObjectStore& destination,
                                                                   ContentHash root) {
  std::unordered_set<ContentHash> missing;
  std::unordered_set<ContentHash> seen{root};
  std::vector<ContentHash> level{root};
  std::vector<ContentHash> links;
  while (!level.empty()) {
    auto held = co_await destination.contains_all(level);
    if (!held) co_return std::unexpected(std::move(held.error()));
    std::vector<ContentHash> next;
    for (std::size_t i = 0; i < level.size(); ++i) {
      if ((*held)[i]) continue;
      missing.insert(level[i]);
      const auto it = objects.find(level[i]);
      if (it == objects.end()) co_return std::unexpected(error::Error::not_found(level[i]));
      links.clear();
      store::append_links(it->second, links);
      for (const auto& link : links)
        if (seen.insert(link).second) next.push_back(link);
    }
    level = std::move(next);
  }
  co_return missing;
}

// `missing` ordered so that every object comes after the missing objects it links to.
std::vector<ContentHash> children_first(const std::unordered_set<ContentHash>& missing,
                                        const export_::ObjectMap& objects) {
  std::vector<ContentHash> order;
  order.reserve(missing.size());
  std::unordered_set<ContentHash> placed;
  std::vector<std::pair<ContentHash, bool>> stack;  // (hash, links already pushed)
  std::vector<ContentHash> links;
  for (const auto& start : missing) {
    stack.emplace_back(start, false);
    while (!stack.empty()) {
      auto [hash, expanded] = stack.back();
      stack.pop_back();
      if (placed.contains(hash)) continue;
      if (expanded) {
        placed.insert(hash);
        order.push_back(hash);
        continue;
      }
      stack.emplace_back(hash, true);
      links.clear();
      store::append_links(objects.at(hash), links);
      for (const auto& link : links)
        if (missing.contains(link) && !placed.contains(link)) stack.emplace_back(link, false);
    }
  }
  return order;
}

// `order` cut into batches of at most `limit` bytes of serialised objects
// (a bigger object alone).
std::vector<std::vector<store::HashedObject>> bounded_batches(export_::ObjectMap objects,
                                                              const std::vector<ContentHash>& order,
                                                              std::size_t limit) {
  std::vector<std::vector<store::HashedObject>> batches;
  std::size_t bytes = limit;
  for (const auto& hash : order) {
    auto node = objects.extract(hash);
    const std::size_t size = node.mapped().serialize().size();
    if (bytes + size > limit && bytes > 0) {
      batches.emplace_back();
      bytes = 0;
    }
    bytes += size;
    batches.back().emplace_back(hash, std::move(node.mapped()));
  }
  return batches;
}

// One transaction: put every object, commit.
awaitable<Result<void>> write_batch(const store::ObjectStore& destination, std::vector<store::HashedObject> batch) {
  auto tx = co_await destination.transaction();
  if (!tx) co_return std::unexpected(std::move(tx.error()));
  if (auto put = co_await (*tx)->put_all(std::move(batch)); !put) co_return put;
  co_return co_await (*tx)->commit();
}

}  // namespace

awaitable<Result<bool>> FastForwardOnly::resolve(const store::ObjectStore& store, std::string name, ContentHash source,
                                                 ContentHash destination) const {
  auto forward = co_await graph::is_ancestor(store, destination, source);
  if (!forward) co_return std::unexpected(std::move(forward.error()));
  if (*forward) co_return true;
  auto behind = co_await graph::is_ancestor(store, source, destination);
  if (!behind) co_return std::unexpected(std::move(behind.error()));
  if (*behind) co_return false;
  co_return std::unexpected(error::Error::ref(fmt::format(fmt::runtime(kCannotFastForward), shown_name(name))));
}

awaitable<Result<SyncReport>> sync_refs(const store::ObjectStore& source_objects,
                                        const store::RefStore& source_refs,
                                        const store::ObjectStore& destination_objects,
                                        const store::RefStore& destination_refs, std::string prefix,
                                        const RefConflict& rule) {
  auto listed = co_await source_refs.list_refs(std::move(prefix));
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  SyncReport report;
  for (auto& [name, unused_hash] : *listed) {
    auto synced = co_await sync_ref(source_objects, source_refs, destination_objects, destination_refs, name, rule);
    if (synced) {
      if (*synced) ++report.written;
    } else if (synced.error().kind() == error::ErrorKind::Ref) {
      report.refused.push_back({std::move(name), std::move(synced.error())});
    } else {
      co_return std::unexpected(std::move(synced.error()));
    }
  }
  co_return report;
}

awaitable<Result<bool>> sync_ref(const store::ObjectStore& source_objects, const store::RefStore& source_refs,
                                 const store::ObjectStore& destination_objects,
                                 const store::RefStore& destination_refs, std::string name,
                                 const RefConflict& rule) {
  auto source = co_await source_refs.get_ref(name);
  if (!source) co_return std::unexpected(std::move(source.error()));
  if (!*source) co_return std::unexpected(error::Error::ref(std::string(kSourceRefNotFound) + name));
  const ContentHash source_hash = **source;

  auto destination = co_await destination_refs.get_ref(name);
  if (!destination) co_return std::unexpected(std::move(destination.error()));
  const std::optional<ContentHash> judged = *destination;
  if (judged == source_hash) co_return false;

  auto transferred = co_await transfer_objects(source_objects, destination_objects, source_hash);
  if (!transferred) co_return std::unexpected(std::move(transferred.error()));
  if (judged) {
    auto allowed = co_await rule.resolve(destination_objects, name, source_hash, *judged);
    if (!allowed) co_return std::unexpected(std::move(allowed.error()));
    if (!*allowed) co_return false;
  }
  co_return co_await move_ref(destination_refs, std::move(name), judged, source_hash);
}

awaitable<Result<std::uint64_t>> transfer_objects(const store::ObjectStore& source,
                                                  const store::ObjectStore& destination, ContentHash root,
                                                  std::size_t batch_bytes) {
  auto stream = source.subtree(root);
  auto collected = co_await try_collect_stream(*stream);
  if (!collected) co_return std::unexpected(std::move(collected.error()));
  auto missing = co_await missing_objects(*collected, destination, root);
  if (!missing) co_return std::unexpected(std::move(missing.error()));
  const std::uint64_t count = missing->size();
  const auto order = children_first(*missing, *collected);
  for (auto& batch : bounded_batches(std::move(*collected), order, batch_bytes))
    if (auto written = co_await write_batch(destination, std::move(batch)); !written)
      co_return std::unexpected(std::move(written.error()));
  co_return count;
}

}  // namespace korvane_repo::sync
