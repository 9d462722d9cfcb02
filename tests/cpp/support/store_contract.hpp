// The contract every store meets, as one value-parameterised suite. A store's
// test file instantiates it with a factory:
//   INSTANTIATE_TEST_SUITE_P(Memory, StoreContract,
//       testing::Values(StoreFactory{"memory", [] { return store_under_test(std::make_shared<MemoryStore>()); }}),
//       store_name);
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "repo/query/query_store.hpp"
#include "repo/store/store.hpp"

namespace korvane_test {

using korvane_repo::store::ContentHash;
using korvane_repo::store::Object;

// A fresh store seen through its three interfaces; `owner` keeps it alive.
struct StoreUnderTest {
  std::shared_ptr<void> owner;
  korvane_repo::store::ObjectStore* objects = nullptr;
  korvane_repo::store::RefStore* refs = nullptr;
  korvane_repo::query::QueryStore* queries = nullptr;
};

template <typename Store>
StoreUnderTest store_under_test(std::shared_ptr<Store> store) {
  return {store, store.get(), store.get(), store.get()};
}

struct StoreFactory {
  std::string name;
  std::function<StoreUnderTest()> make;
  // False for stores whose transaction ends with its commit or rollback (the
  // remote store: the server forgets it).
  bool reusable_transactions = true;
  // True when store errors reach the caller as Storage errors carrying their
  // display text (the remote store: the protocol carries only the text).
  bool errors_as_text = false;
};

std::string store_name(const testing::TestParamInfo<StoreFactory>& info);

// A distinct hash per seed text; stores never check hashes against objects.
ContentHash h(std::string_view seed);

// Small objects whose links are the hashes of the given seeds.
Object text(std::string content);
Object element(std::string name, std::vector<std::string_view> children = {}, std::string_view inclusive = "");
Object document(std::string_view root, std::vector<std::string_view> prologue = {});
Object tree(std::vector<std::string_view> documents);
Object commit(std::string_view tree, std::vector<std::string_view> parents = {});

class StoreContract : public testing::TestWithParam<StoreFactory> {
 protected:
  StoreContract();
  void SetUp() override;

  korvane_repo::store::ObjectStore& objects() { return *store_.objects; }
  korvane_repo::store::RefStore& refs() { return *store_.refs; }
  korvane_repo::query::QueryStore& queries() { return *store_.queries; }

  // `error` as this store reports it.
  korvane_repo::error::Error as_seen(korvane_repo::error::Error error) const {
    return GetParam().errors_as_text ? korvane_repo::error::Error::storage(error.display()) : error;
  }

  // Puts every (seed, object) pair in one transaction and commits it.
  void commit_all(const std::vector<std::pair<std::string_view, Object>>& objects);
  std::optional<Object> get(std::string_view seed);
  bool contains(std::string_view seed);

  StoreUnderTest store_;
};

}  // namespace korvane_test
