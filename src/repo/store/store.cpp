#include "repo/store/store.hpp"

namespace korvane_repo::store {

awaitable<Result<void>> Transaction::put_all(std::vector<HashedObject> objects) {
  for (auto& [hash, object] : objects) {
    auto put_one = co_await put(hash, std::move(object));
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
    walk.take(*hash, std::move(**found));
  }
  co_return Result<void>();
}

}  // namespace korvane_repo::store
