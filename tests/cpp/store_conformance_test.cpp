// Both conformance suites against every store: memory, SQLite in memory and
// on a file, the remote store in process and over a WebSocket on 127.0.0.1.
// One test per store for the deterministic suite, one for the tests with two
// callers at once, and one per store and property. Every case builds its own
// runtime and store, so the default run draws 32 cases per property, 8 on a
// file that syncs every commit (bench/ runs the full 256; a property with large
// cases draws a share of them);
// KORVANE_PROP_CASES sets the count for every store and KORVANE_PROP_SEED
// replays a run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>

#include "repo/store/conformance/suites.hpp"
#include "repo/store/memory/memory.hpp"
#include "repo/store/sqlite/sqlite.hpp"
#include "support/remote_support.hpp"
#include "support/ws_support.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace {

namespace fs = std::filesystem;
using korvane_repo::store::memory::MemoryStore;
using korvane_repo::store::sqlite::SqliteStore;
using korvane_repo::store::tests::StoreFactory;
using korvane_repo::store::tests::TestStore;
namespace tests = korvane_repo::store::tests;
namespace proptest = korvane_repo::store::proptest;

std::expected<TestStore, std::string> sqlite_file() {
  static int counter = 0;
  const fs::path dir = fs::temp_directory_path() /
                       ("korvane-conformance-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto opened = SqliteStore::open((dir / "repo.db").string());
  if (!opened) return std::unexpected(opened.error().display());
  std::shared_ptr<SqliteStore> store(new SqliteStore(std::move(*opened)), [dir](SqliteStore* s) {
    delete s;
    fs::remove_all(dir);
  });
  return TestStore::of(store);
}

// A store that keeps its rig (server, transport, threads) alive.
template <typename Rig>
TestStore rig_store() {
  auto rig = std::make_shared<Rig>();
  return TestStore::of(std::shared_ptr<korvane_repo::store::remote::client::RemoteStore>(rig, rig->store.get()));
}

struct NamedStore {
  std::string name;
  StoreFactory make;
  std::uint32_t cases = 32;
  friend void PrintTo(const NamedStore& store, std::ostream* out) { *out << store.name; }
};

std::vector<NamedStore> stores() {
  return {
      {"memory", [] { return TestStore::of(std::make_shared<MemoryStore>()); }},
      {"sqlite_memory",
       []() -> std::expected<TestStore, std::string> {
         auto opened = SqliteStore::open_in_memory();
         if (!opened) return std::unexpected(opened.error().display());
         return TestStore::of(std::make_shared<SqliteStore>(std::move(*opened)));
       }},
      {"sqlite_file", sqlite_file, 8},
      {"remote_in_process", [] { return rig_store<korvane_test::LocalRig>(); }},
      {"remote_websocket", [] { return rig_store<korvane_test::WsRig>(); }},
  };
}

proptest::Config config_for(const NamedStore& store) {
  proptest::Config config{.cases = store.cases};
  if (const char* cases = std::getenv("KORVANE_PROP_CASES")) config.cases = std::stoul(cases);
  if (const char* seed = std::getenv("KORVANE_PROP_SEED")) config.seed = std::stoull(seed);
  return config;
}

using Param = std::tuple<NamedStore, std::size_t>;

void expect_all_passed(const std::vector<tests::TestResult>& results, std::size_t tests) {
  ASSERT_EQ(results.size(), tests);
  for (const auto& result : results) EXPECT_TRUE(result.passed) << result.name << ": " << result.error.value_or("");
}

class Deterministic : public testing::TestWithParam<NamedStore> {};

TEST_P(Deterministic, Passes) {
  expect_all_passed(tests::run_deterministic_tests(GetParam().make), tests::deterministic_tests().size());
}

class Concurrent : public testing::TestWithParam<NamedStore> {};

TEST_P(Concurrent, Passes) {
  expect_all_passed(tests::run_concurrent_tests(GetParam().make), tests::concurrent_tests().size());
}

class Property : public testing::TestWithParam<Param> {};

TEST_P(Property, Holds) {
  const auto& [store, index] = GetParam();
  const auto& property = tests::store_properties()[index];
  const auto report = property.run(store.make, config_for(store));
  EXPECT_EQ(report.status, proptest::Status::Passed)
      << report.text() << "\nseed: " << report.seed << " (KORVANE_PROP_SEED reproduces the run)";
}

std::string store_name(const testing::TestParamInfo<NamedStore>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Stores, Deterministic, testing::ValuesIn(stores()), store_name);
INSTANTIATE_TEST_SUITE_P(Stores, Concurrent, testing::ValuesIn(stores()), store_name);

std::string property_test_name(const testing::TestParamInfo<Param>& info) {
  const auto& store = std::get<0>(info.param);
  return store.name + "_" + std::string(tests::store_properties()[std::get<1>(info.param)].name);
}

INSTANTIATE_TEST_SUITE_P(Stores, Property,
                         testing::Combine(testing::ValuesIn(stores()),
                                          testing::Range<std::size_t>(0, tests::store_properties().size())),
                         property_test_name);

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
