// Full runs of both conformance suites with the default case count (256 per
// property; a property with large cases draws a share of them) against the
// memory store and SQLite (in memory and on a file), against a floor: the same
// number of cases that only build their runtime and a fresh store, which every
// case must do.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <stdexcept>

#include <unistd.h>

#include "repo/store/conformance/suites.hpp"
#include "repo/store/memory/memory.hpp"
#include "repo/store/sqlite/sqlite.hpp"

namespace {

namespace fs = std::filesystem;
namespace tests = korvane_repo::store::tests;
using korvane_repo::store::memory::MemoryStore;
using korvane_repo::store::sqlite::SqliteStore;
using tests::TestStore;

constexpr std::uint32_t kCases = 256;

std::expected<TestStore, std::string> memory() { return TestStore::of(std::make_shared<MemoryStore>()); }

std::expected<TestStore, std::string> sqlite_memory() {
  auto opened = SqliteStore::open_in_memory();
  if (!opened) return std::unexpected(opened.error().display());
  return TestStore::of(std::make_shared<SqliteStore>(std::move(*opened)));
}

std::expected<TestStore, std::string> sqlite_file() {
  static int counter = 0;
  const fs::path dir =
      fs::temp_directory_path() / ("korvane-bench-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  fs::create_directories(dir);
  auto opened = SqliteStore::open((dir / "repo.db").string());
  if (!opened) return std::unexpected(opened.error().display());
  std::shared_ptr<SqliteStore> store(new SqliteStore(std::move(*opened)), [dir](SqliteStore* s) {
    delete s;
    fs::remove_all(dir);
  });
  return TestStore::of(store);
}

tests::StoreFactory factory(int which) {
  switch (which) {
    case 0: return memory;
    case 1: return sqlite_memory;
    default: return sqlite_file;
  }
}

// The cases the properties draw in one run of kCases.
std::size_t drawn_cases() {
  std::size_t cases = 0;
  for (const auto& property : tests::store_properties()) cases += property.cases(kCases);
  return cases;
}

void BM_Floor(benchmark::State& state) {
  const auto make = factory(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (std::size_t i = 0; i < drawn_cases(); ++i) {
      auto store = make();
      auto runtime = korvane_repo::store::prop_tests::rt();
      runtime->block_on([]() -> boost::asio::awaitable<void> { co_return; }());
    }
  }
}

void BM_Properties(benchmark::State& state) {
  const auto make = factory(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::size_t cases = 0;
    for (const auto& result : tests::run_property_tests(make, {.cases = kCases})) {
      if (result.report.status != korvane_repo::store::proptest::Status::Passed)
        throw std::runtime_error(result.name + ": " + result.report.text());
      cases += result.report.cases_run;
    }
    // The floor stands for exactly the cases run.
    if (cases != drawn_cases())
      throw std::runtime_error(fmt::format("{} cases run, the floor counts {}", cases, drawn_cases()));
  }
}

void BM_Deterministic(benchmark::State& state) {
  const auto make = factory(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (const auto& result : tests::run_deterministic_tests(make)) {
      if (!result.passed) throw std::runtime_error(result.name + ": " + result.error.value_or(""));
    }
  }
}

// 0: memory, 1: SQLite in memory, 2: SQLite file.
BENCHMARK(BM_Floor)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Properties)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Deterministic)->DenseRange(0, 2)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
