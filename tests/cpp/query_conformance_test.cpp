// The query suite against the memory store, the SQLite store and the remote
// store in process: one CTest case per store and query test, each on a fresh
// store.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "repo/query/tests/query_suite.hpp"
#include "repo/store/memory/memory.hpp"
#include "repo/store/sqlite/sqlite.hpp"
#include "support/remote_support.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace {

using korvane_repo::store::memory::MemoryStore;
using korvane_repo::store::sqlite::SqliteStore;
using korvane_repo::store::tests::StoreFactory;
using korvane_repo::store::tests::TestStore;
namespace tests = korvane_repo::query::tests;

// PrintTo is found by argument-dependent lookup, so a failing case prints the store's name and not
// the raw bytes of the struct.
struct NamedStore {
  std::string name;
  StoreFactory make;
  friend void PrintTo(const NamedStore& store, std::ostream* out) { *out << store.name; }
};

std::vector<NamedStore> stores() {
  return {
      {"memory", [] { return TestStore::of(std::make_shared<MemoryStore>()); }},
      {"sqlite",
       []() -> std::expected<TestStore, std::string> {
         auto opened = SqliteStore::open_in_memory();
         // The open error becomes the factory's error text, which the assertion in Passes prints.
         if (!opened) return std::unexpected(opened.error().display());
         return TestStore::of(std::make_shared<SqliteStore>(std::move(*opened)));
       }},
      {"remote",
       [] {
         auto rig = std::make_shared<korvane_test::LocalRig>();
         using korvane_repo::store::remote::client::RemoteStore;
         // The aliasing constructor points at the store inside the rig but shares ownership of the
         // whole rig, so the rig lives as long as a copy of this pointer does. A plain raw pointer
         // would outlive it once the lambda returns.
         return TestStore::of(std::shared_ptr<RemoteStore>(rig, rig->store.get()));
       }},
  };
}

using Param = std::tuple<NamedStore, std::size_t>;

class QuerySuite : public testing::TestWithParam<Param> {};

TEST_P(QuerySuite, Passes) {
  const auto& [store, index] = GetParam();
  const auto& test = tests::query_tests()[index];
  auto made = store.make();
  // Stops the test before made is dereferenced when the factory failed.
  ASSERT_TRUE(made.has_value()) << made.error();
  const auto result = tests::run_test(tests::QueryTester(std::move(*made)), test);
  EXPECT_EQ(result.name, test.name);
  EXPECT_TRUE(result.passed) << result.error.value_or("");
}

std::string test_name(const testing::TestParamInfo<Param>& info) {
  // The case name joins store and test, for example memory_test_query_count, and must be unique
  // within the suite.
  return std::get<0>(info.param).name + "_" + std::string(tests::query_tests()[std::get<1>(info.param)].name);
}

// Combine crosses each store with each index into query_tests(), so the index in Passes stays in
// range.
INSTANTIATE_TEST_SUITE_P(Stores, QuerySuite,
                         testing::Combine(testing::ValuesIn(stores()),
                                          testing::Range<std::size_t>(0, tests::query_tests().size())),
                         test_name);

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
