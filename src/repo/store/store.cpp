/*
 * Builds batch operations from single-object ones, so a store that implements just put, contains
 * and get still has them. Each loop awaits one call before starting the next and returns at the
 * first error. read_all goes through the virtual read_walk, so a store that overrides that one
 * also changes how read_all reads.
 */
#include "repo/store/store.hpp"

namespace korvane_repo::store {

awaitable<Result<void>> Transaction::put_all(std::vector<HashedObject> objects) {
  for (auto& [hash, object] : objects) {
    auto put_one = co_await put(hash, std::move(object));
    // Pairs put before the failure stay buffered; nothing is rolled back here.
    if (!put_one) co_return put_one;
  }
  co_return Result<void>();
}

awaitable<Result<std::vector<bool>>> ObjectStore::contains_all(std::vector<ContentHash> hashes) const {
  std::vector<bool> present;
  present.reserve(hashes.size());
  for (const auto& hash : hashes) {
    auto one = co_await contains(hash);
    if (!one) co_return std::unexpected(std::move(one.error()));
    present.push_back(*one);
  }
  co_return present;
}

awaitable<Result<void>> ObjectStore::read_walk(ObjectWalk& walk) const {
  while (const auto hash = walk.next_hash()) {
    auto found = co_await get(*hash);
    if (!found) co_return std::unexpected(std::move(found.error()));
    if (!*found) co_return std::unexpected(error::Error::not_found(*hash));
    // The object must be taken before next_hash runs again, since the walk may choose its next
    // hash from it.
    walk.take(*hash, std::move(**found));
  }
  co_return Result<void>();
}

std::optional<std::size_t> ObjectStore::max_object_bytes() const { return std::nullopt; }

awaitable<Result<bool>> ObjectStore::may_hold_larger_than(std::size_t) const { co_return true; }

namespace {

// Reads a fixed list of hashes in order and keeps the objects.
class ListWalk final : public ObjectWalk {
 public:
  explicit ListWalk(std::vector<ContentHash> hashes) : hashes_(std::move(hashes)) { objects_.reserve(hashes_.size()); }
  std::optional<ContentHash> next_hash() override {
    // The count of objects taken is the cursor: with 2 of 3 taken, hashes_[2] is next, and asking
    // again without a take repeats it.
    if (objects_.size() == hashes_.size()) return std::nullopt;
    return hashes_[objects_.size()];
  }
  void take(const ContentHash&, Object object) override { objects_.push_back(std::move(object)); }
  std::vector<Object> objects() && { return std::move(objects_); }

 private:
  std::vector<ContentHash> hashes_;
  std::vector<Object> objects_;
};

}  // namespace

awaitable<Result<std::vector<Object>>> ObjectStore::read_all(std::vector<ContentHash> hashes) const {
  // The walk lives in this coroutine's frame, so it outlasts the awaited read_walk that refers to
  // it.
  ListWalk walk(std::move(hashes));
  auto read = co_await read_walk(walk);
  if (!read) co_return std::unexpected(std::move(read.error()));
  co_return std::move(walk).objects();
}

}  // namespace korvane_repo::store
