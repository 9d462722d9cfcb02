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

}  // namespace korvane_repo::store
