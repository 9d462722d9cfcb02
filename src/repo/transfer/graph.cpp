/*
 * Answers questions about commit history by breadth-first search. The searches are ObjectWalk
 * objects driven by the store's read_walk: next_hash() names the object to read, take() receives
 * it and queues its parents, and an empty next_hash() ends the walk. The free functions build a
 * walk, run it, pass on a read error and then collect the result from the walk's state.
 */
#include "repo/transfer/graph.hpp"

#include <array>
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
    // Marking at queueing time, not at reading time, keeps a commit reached through two children
    // from being queued twice.
    if (!seen.insert(hash).second) return false;
    queue.push_back(hash);
    return true;
  }

  ContentHash take() {
    // The queue must not be empty; callers check that first.
    const ContentHash front = queue.front();
    queue.pop_front();
    return front;
  }
};

// The parents of a commit; none for any other kind.
const std::vector<ContentHash>& parents_of(const object::Object& object) {
  // Static, so that the reference returned for other kinds outlives the call. For a commit the
  // reference points into `object` and lasts no longer than it does.
  static const std::vector<ContentHash> kNone;
  const auto* commit = object.as<object::CommitObject>();
  return commit ? commit->parents : kNone;
}

// Breadth-first history from a start, at most `limit` commits.
class HistoryWalk final : public store::ObjectWalk {
 public:
  HistoryWalk(ContentHash start, std::optional<std::uint64_t> limit) : frontier_(start), limit_(limit) {}

  std::optional<ContentHash> next_hash() override {
    if (frontier_.queue.empty()) return std::nullopt;
    const ContentHash hash = frontier_.take();
    // Counts the commits recorded by take(), so skipped non-commits don't use up the limit. With a
    // limit of 2, the call after the second recorded commit ends the walk; a limit of 0 reads
    // nothing.
    if (limit_ && history_.size() >= *limit_) return std::nullopt;
    return hash;
  }

  void take(const ContentHash& hash, object::Object object) override {
    const auto* commit = object.as<object::CommitObject>();
    if (!commit) return;
    for (const ContentHash& parent : commit->parents) frontier_.offer(parent);
    history_.emplace_back(hash, *commit);
  }

  // Callable on an rvalue only, because it empties the walk.
  std::vector<HistoryEntry> history() && { return std::move(history_); }

 private:
  Frontier frontier_;
  std::optional<std::uint64_t> limit_;
  std::vector<HistoryEntry> history_;
};

// Two breadth-first searches taking one step each in turn (a first, a side
// whose queue is empty skipped) until one reaches a commit the other has seen.
class MeetingSearch final : public store::ObjectWalk {
 public:
  MeetingSearch(ContentHash a, ContentHash b) : sides_{Frontier(a), Frontier(b)} {}

  std::optional<ContentHash> next_hash() override {
    while (!met_) {
      // Testing both queues first keeps the loop from switching for ever between two empty sides.
      if (sides_[0].queue.empty() && sides_[1].queue.empty()) return std::nullopt;
      if (own().queue.empty()) {
        turn_ ^= 1;
        continue;
      }
      const ContentHash hash = own().take();
      if (other().seen.contains(hash)) {
        met_ = hash;
        break;
      }
      // The turn stays as it is here, since take() must credit the object to the side that asked
      // for it. Each hash returned has to be followed by its take() before the next request.
      return hash;
    }
    return std::nullopt;
  }

  // Checks parents against the other side as they are found, so the meeting commit needn't be
  // read. If A and B both have the parent P, reading A marks P on the first side, and reading B
  // then finds it there and sets met_ to P.
  void take(const ContentHash&, object::Object object) override {
    for (const ContentHash& parent : parents_of(object)) {
      if (own().seen.contains(parent)) continue;
      own().seen.insert(parent);
      if (other().seen.contains(parent)) {
        met_ = parent;
        return;
      }
      own().queue.push_back(parent);
    }
    // The other side moves next, once all parents of this commit are queued.
    turn_ ^= 1;
  }

  std::optional<ContentHash> met() const { return met_; }

 private:
  Frontier& own() { return sides_[turn_]; }
  Frontier& other() { return sides_[turn_ ^ 1]; }

  std::array<Frontier, 2> sides_;
  std::size_t turn_ = 0;
  std::optional<ContentHash> met_;
};

// A breadth-first walk from a commit that stops once it meets `target`
// among the parents it reads.
class ReachSearch final : public store::ObjectWalk {
 public:
  ReachSearch(ContentHash target, ContentHash from) : target_(target), frontier_(from) {}

  std::optional<ContentHash> next_hash() override {
    if (reached_ || frontier_.queue.empty()) return std::nullopt;
    return frontier_.take();
  }

  void take(const ContentHash&, object::Object object) override {
    for (const ContentHash& parent : parents_of(object)) {
      // Compared before queueing, so the target itself is not read. The start is never compared,
      // which is why is_ancestor handles equal hashes beforehand.
      if (parent == target_) {
        reached_ = true;
        return;
      }
      frontier_.offer(parent);
    }
  }

  bool reached() const { return reached_; }

 private:
  ContentHash target_;
  Frontier frontier_;
  bool reached_ = false;
};

}  // namespace

awaitable<Result<std::vector<HistoryEntry>>> walk_history(const store::ObjectStore& store, ContentHash start,
                                                          std::optional<std::uint64_t> limit) {
  HistoryWalk walk(start, limit);
  auto read = co_await store.read_walk(walk);
  if (!read) co_return std::unexpected(std::move(read.error()));
  // The walk is finished with, so its list is moved out instead of copied.
  co_return std::move(walk).history();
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
  // Returns without a read, so equal hashes give an answer even if the store lacks the object.
  if (a == b) co_return a;
  MeetingSearch search(a, b);
  auto read = co_await store.read_walk(search);
  if (!read) co_return std::unexpected(std::move(read.error()));
  // Still empty when both queues ran out without a meeting.
  co_return search.met();
}

awaitable<Result<bool>> is_ancestor(const store::ObjectStore& store, ContentHash target, ContentHash from) {
  if (from == target) co_return true;
  ReachSearch search(target, from);
  auto read = co_await store.read_walk(search);
  if (!read) co_return std::unexpected(std::move(read.error()));
  co_return search.reached();
}

}  // namespace korvane_repo::graph
