/*
 * Walks commit graphs breadth-first by following parent hashes read from an object store. Each
 * search keeps its pending and seen hashes in a Frontier, so history shared by several branches is
 * expanded once. The ancestor queries read parents through get_commit_parents, while walk_history
 * fetches the objects itself because it returns the commits. Fetching a hash the store does not
 * hold fails the search; an object that is not a commit ends only its own branch.
 */
#include "repo/graph.hpp"

#include <deque>
#include <unordered_set>

namespace korvane_repo::graph {

namespace {

// One side of a breadth-first search: a hash is marked seen when it is queued.
struct Frontier {
  std::deque<ContentHash> queue;
  std::unordered_set<ContentHash> seen;

  explicit Frontier(const ContentHash& start) : queue{start}, seen{start} {}

  // Queues `hash` unless it was seen before; true when it is new.
  bool offer(const ContentHash& hash) {
    if (!seen.insert(hash).second) return false;
    queue.push_back(hash);
    return true;
  }

  ContentHash take() {
    // Copied before pop_front, which destroys the element that front() refers to.
    const ContentHash front = queue.front();
    queue.pop_front();
    return front;
  }
};

// One step of one side: the meeting point, if this step finds it.
awaitable<Result<std::optional<ContentHash>>> search_step(const store::ObjectStore& store, Frontier& own,
                                                          const Frontier& other) {
  const ContentHash hash = own.take();
  if (other.seen.contains(hash)) co_return hash;
  auto parents = co_await get_commit_parents(store, hash);
  if (!parents) co_return std::unexpected(std::move(parents.error()));
  for (const ContentHash& parent : *parents) {
    if (own.seen.contains(parent)) continue;
    own.seen.insert(parent);
    // The other side's seen set also holds hashes still queued there, so a meeting can show before
    // either side reads the shared commit. With a and b both children of p, side a marks p, then
    // side b's step returns p.
    if (other.seen.contains(parent)) co_return parent;
    own.queue.push_back(parent);
  }
  co_return std::nullopt;
}

}  // namespace

awaitable<Result<std::vector<HistoryEntry>>> walk_history(const store::ObjectStore& store, ContentHash start,
                                                          std::optional<std::uint64_t> limit) {
  Frontier walk(start);
  std::vector<HistoryEntry> history;
  while (!walk.queue.empty()) {
    const ContentHash hash = walk.take();
    // Counts commits collected, not hashes visited; a limit of 0 gives an empty history without
    // reading the store.
    if (limit && history.size() >= *limit) break;
    auto found = co_await store.get(hash);
    if (!found) co_return std::unexpected(std::move(found.error()));
    if (!*found) co_return std::unexpected(error::Error::not_found(hash));
    const auto* commit = (*found)->as<object::CommitObject>();
    if (!commit) continue;
    for (const ContentHash& parent : commit->parents) walk.offer(parent);
    history.emplace_back(hash, *commit);
  }
  co_return history;
}

awaitable<Result<std::vector<ContentHash>>> get_commit_parents(const store::ObjectStore& store, ContentHash hash) {
  auto found = co_await store.get(hash);
  if (!found) co_return std::unexpected(std::move(found.error()));
  if (!*found) co_return std::unexpected(error::Error::not_found(hash));
  const auto* commit = (*found)->as<object::CommitObject>();
  if (!commit) co_return std::vector<ContentHash>{};
  co_return commit->parents;
}

awaitable<Result<std::optional<ContentHash>>> common_ancestor(const store::ObjectStore& store, ContentHash a,
                                                              ContentHash b) {
  if (a == b) co_return a;
  Frontier side_a(a);
  Frontier side_b(b);
  // One side may run dry first: when a is a root commit, side b must go on alone until it reaches
  // a.
  while (!side_a.queue.empty() || !side_b.queue.empty()) {
    if (!side_a.queue.empty()) {
      auto met = co_await search_step(store, side_a, side_b);
      // Stops on an error or a found hash; an empty optional means this step met nothing.
      if (!met || *met) co_return met;
    }
    if (!side_b.queue.empty()) {
      auto met = co_await search_step(store, side_b, side_a);
      if (!met || *met) co_return met;
    }
  }
  co_return std::nullopt;
}

awaitable<Result<bool>> is_ancestor(const store::ObjectStore& store, ContentHash target, ContentHash from) {
  if (from == target) co_return true;
  Frontier walk(from);
  while (!walk.queue.empty()) {
    auto parents = co_await get_commit_parents(store, walk.take());
    if (!parents) co_return std::unexpected(std::move(parents.error()));
    for (const ContentHash& parent : *parents) {
      // Tested before queueing, so the target itself is never read from the store.
      if (parent == target) co_return true;
      walk.offer(parent);
    }
  }
  co_return false;
}

}  // namespace korvane_repo::graph
