#include "repo/store/store.hpp"

namespace korvane_repo::store {

awaitable<Result<void>> Transaction::put_all(std::vector<HashedObject> objects) {
  for (auto& [hash, object] : objects) {
    auto put_one = co_await put(hash, std::move(object));
    if (!put_one) co_return put_one;
  }
  co_return Result<void>();
}

}  // namespace korvane_repo::store
