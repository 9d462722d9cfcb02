#include "repo/transfer/sync.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "repo/store/refs.hpp"
#include "repo/transfer/graph.hpp"

namespace korvane_repo::sync {

namespace {

constexpr std::string_view kSourceRefNotFound = "source ref not found: ";
constexpr std::string_view kCannotFastForward = "cannot fast-forward '{}': destination is not an ancestor of source";
constexpr std::string_view kRefMoved = "ref changed during synchronisation: ";

// How many commits of a new branch's history are read looking for one the
// destination holds.
constexpr std::size_t kAncestorWalk = 64;

using Refs = std::vector<std::pair<std::string, ContentHash>>;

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

// The nearest commit of `start`'s history (itself included) that the
// destination holds: one `named` by a destination ref, else one it answers it
// holds. Read level by level from `source`, at most kAncestorWalk commits;
// none when the walk ends first or a read fails.
awaitable<Result<std::optional<ContentHash>>> nearest_held(const store::ObjectStore& source,
                                                           const store::ObjectStore& destination, ContentHash start,
                                                           const std::unordered_set<ContentHash>& named) {
  std::unordered_set<ContentHash> seen{start};
  std::vector<ContentHash> level{start};
  for (std::size_t read = 0; !level.empty() && read < kAncestorWalk; read += level.size()) {
    for (const auto& hash : level)
      if (named.contains(hash)) co_return hash;
    auto held = co_await destination.contains_all(level);
    if (!held) co_return std::unexpected(std::move(held.error()));
    if (const auto found = std::ranges::find(*held, true); found != held->end())
      co_return level[static_cast<std::size_t>(found - held->begin())];
    auto commits = co_await source.read_all(level);
    if (!commits) co_return std::nullopt;
    level.clear();
    for (const auto& object : *commits)
      if (const auto* commit = object.as<object::CommitObject>())
        for (const auto& parent : commit->parents)
          if (seen.insert(parent).second) level.push_back(parent);
  }
  co_return std::nullopt;
}

// A commit to walk a branch the destination lacks beside: one the destination
// holds (so it holds its closure) and the source holds too. Any such commit
// is sound; the one that shares most is most likely the nearest ancestor of
// `start` the destination holds (a feature branch made off a pushed branch),
// found by a short walk of the source's history. Else the commit of its HEAD
// or first branch, if the source holds it: its documents are still most of
// the new ones. None when there is no such commit.
awaitable<Result<std::optional<ContentHash>>> choose_held(const store::ObjectStore& source,
                                                          const store::ObjectStore& destination, ContentHash start,
                                                          const Refs& destination_refs) {
  if (destination_refs.empty()) co_return std::nullopt;
  std::unordered_set<ContentHash> named;
  for (const auto& [name, hash] : destination_refs) named.insert(hash);
  auto ancestor = co_await nearest_held(source, destination, start, named);
  if (!ancestor || *ancestor) co_return ancestor;
  std::vector<ContentHash> candidates;
  for (const auto& [name, hash] : destination_refs)
    if (name == refs::kHead) candidates.insert(candidates.begin(), hash);
    else if (name.starts_with(refs::kHeadsPrefix)) candidates.push_back(hash);
  if (candidates.empty()) co_return std::nullopt;
  auto held = co_await source.contains_all(candidates);
  if (!held) co_return std::unexpected(std::move(held.error()));
  const auto first = std::ranges::find(*held, true);
  if (first == held->end()) co_return std::nullopt;
  co_return candidates[static_cast<std::size_t>(first - held->begin())];
}

// sync_ref; `fresh`: the destination holds no history yet, so the ref's
// objects are sent whole without asking it what it holds. `held`: the
// destination's refs, to walk a branch it lacks beside; a ref written is
// added to them.
awaitable<Result<bool>> sync_one(const store::ObjectStore& source_objects, const store::RefStore& source_refs,
                                 const store::ObjectStore& destination_objects,
                                 const store::RefStore& destination_refs, std::string name, const RefConflict& rule,
                                 bool fresh, Refs& held) {
  auto source = co_await source_refs.get_ref(name);
  if (!source) co_return std::unexpected(std::move(source.error()));
  if (!*source) co_return std::unexpected(error::Error::ref(std::string(kSourceRefNotFound) + name));
  const ContentHash source_hash = **source;

  auto destination = co_await destination_refs.get_ref(name);
  if (!destination) co_return std::unexpected(std::move(destination.error()));
  const std::optional<ContentHash> judged = *destination;
  if (judged == source_hash) co_return false;

  // The destination holds its commit's closure: when the source holds that
  // commit too, only what differs from it needs asking about. A branch it
  // lacks goes beside another commit it holds.
  std::optional<ContentHash> since;
  if (judged && !fresh) {
    auto known = co_await source_objects.contains(*judged);
    if (!known) co_return std::unexpected(std::move(known.error()));
    if (*known) since = judged;
  }
  if (!judged && !fresh) {
    auto chosen = co_await choose_held(source_objects, destination_objects, source_hash, held);
    if (!chosen) co_return std::unexpected(std::move(chosen.error()));
    since = *chosen;
  }
  Result<std::uint64_t> transferred = 0;
  if (fresh)
    transferred = co_await transfer_all_objects(source_objects, destination_objects, source_hash);
  else if (since)
    transferred = co_await transfer_objects_since(source_objects, destination_objects, source_hash, *since);
  else
    transferred = co_await transfer_objects(source_objects, destination_objects, source_hash);
  if (!transferred) co_return std::unexpected(std::move(transferred.error()));
  if (judged) {
    auto allowed = co_await rule.resolve(destination_objects, name, source_hash, *judged);
    if (!allowed) co_return std::unexpected(std::move(allowed.error()));
    if (!*allowed) co_return false;
  }
  auto moved = co_await move_ref(destination_refs, name, judged, source_hash);
  if (moved) held.emplace_back(std::move(name), source_hash);
  co_return moved;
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
  // A destination without refs holds no history yet: the first ref's objects
  // go whole, in one stream; the search for what it lacks starts after that.
  auto held = co_await destination_refs.list_refs("");
  if (!held) co_return std::unexpected(std::move(held.error()));
  bool fresh = held->empty();
  SyncReport report;
  for (auto& [name, unused_hash] : *listed) {
    auto synced = co_await sync_one(source_objects, source_refs, destination_objects, destination_refs, name, rule,
                                    fresh, *held);
    fresh = false;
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
  Refs unknown;
  co_return co_await sync_one(source_objects, source_refs, destination_objects, destination_refs, std::move(name), rule,
                              false, unknown);
}

}  // namespace korvane_repo::sync
