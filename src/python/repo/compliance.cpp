/*
 * Runs the C++ store conformance suites against stores made by a Python factory and gathers one
 * record per test. run_store_compliance releases the interpreter lock and calls the four suites in
 * turn; each store they ask for comes from create_store, which takes the lock back for that call.
 * Ordinary Python errors become result texts, while an interrupt leaves the suites as RunStopped
 * and is rethrown once the lock is held again.
 */
#include "python/repo/compliance.hpp"

#include <fmt/format.h>
#include <pybind11/stl.h>

#include <exception>
#include <memory>
#include <optional>

#include "python/bind.hpp"
#include "python/gil.hpp"
#include "python/record.hpp"
#include "python/repo/compliance_store.hpp"
#include "python/repo/py_store.hpp"
#include "repo/query/tests/query_suite.hpp"
#include "repo/store/conformance/checks.hpp"
#include "repo/store/conformance/suites.hpp"

namespace korvane_py::repo::compliance {

namespace {

namespace suites = korvane_repo::store::tests;
using suites::StoreFactory;
using suites::TestStore;

constexpr const char* kDeterministic = "deterministic";
constexpr const char* kConcurrent = "concurrent";
constexpr const char* kProperty = "property";
constexpr const char* kQuery = "query";
constexpr std::uint32_t kPropertyCases = 256;

constexpr const char* kRunDoc =
    "Run the full store compliance suite against a Python store factory.\n"
    "\n"
    "The `store_factory` is a zero-argument Python callable that returns a\n"
    "fresh store instance each time it is called. Each test gets its own\n"
    "store to ensure isolation.\n"
    "\n"
    "Returns a list of `ComplianceResult` objects, one per test.\n"
    "\n"
    "Every property draws from `seed` when it is given, else from a fresh\n"
    "random seed; a failed property's error ends with the seed that\n"
    "replays it. KeyboardInterrupt (or another exception that is no\n"
    "Exception) raised in the factory or a store method ends the run and\n"
    "is raised from here unchanged.";

// Appended to a failed property's report.
constexpr std::string_view kReplay =
    "\nseed: {} (failed at case {} of {}; run_store_compliance(factory, seed={}) replays it)";

// A store around what the factory returned, unexamined; the text of what it
// raised otherwise. A pending signal (Ctrl+C) or a raised KeyboardInterrupt
// stops the run instead.
std::expected<TestStore, std::string> create_store(const py::object& factory) {
  // Taken outside the try block so that the lock is still held in the handler, which reads the
  // Python exception and drops it.
  gil::Acquire gil;
  try {
    // Python's signal handlers run only when the interpreter gets a chance to call them; this call
    // gives it one before each store. A handler that raises leaves the error set, which
    // error_already_set then picks up.
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    return TestStore::of(std::make_shared<py_store::PyStore>(factory()));
  } catch (py::error_already_set& e) {
    // Must come before the conversion to text, or Ctrl+C would be recorded as one more failed test
    // and the run would go on.
    py_store::stop_unless_exception(e);
    return std::unexpected(py_store::exception_text(e));
  }
}

// The report of a failed property, with how to replay it.
std::string property_failure(const korvane_repo::store::proptest::Report& report, std::uint32_t cases) {
  // The seed appears twice, once as a fact and once in the call to paste: seed 7 failing at case
  // 12 of 256 adds "seed: 7 (failed at case 12 of 256; run_store_compliance(factory, seed=7)
  // replays it)".
  return report.text() + fmt::format(fmt::runtime(kReplay), report.seed, report.cases_run, cases, report.seed);
}

// Takes the outcomes by value because it moves their strings out. The error is passed on as it is,
// so the rule that a passed test has none rests on the suites here.
void append(std::vector<suites::TestResult> outcomes, const char* category, std::vector<ComplianceResult>& results) {
  for (auto& r : outcomes) results.push_back({std::move(r.name), category, r.passed, std::move(r.error)});
}

void run_deterministic_tests(const StoreFactory& factory, std::vector<ComplianceResult>& results) {
  append(suites::run_deterministic_tests(factory), kDeterministic, results);
}

// The tests with two callers at once, which the deterministic ones never are.
void run_concurrent_tests(const StoreFactory& factory, std::vector<ComplianceResult>& results) {
  append(suites::run_concurrent_tests(factory), kConcurrent, results);
}

void run_property_tests(const StoreFactory& factory, std::optional<std::uint64_t> seed,
                        std::vector<ComplianceResult>& results) {
  korvane_repo::store::proptest::Config config;
  config.cases = kPropertyCases;
  // Without a seed the choice is left to the property runner; the report carries the seed that was
  // used, so a random run can be replayed too.
  config.seed = seed;
  for (auto& p : suites::run_property_tests(factory, config)) {
    // Any status other than Passed counts as a failure and gets a report with the replay line.
    const bool passed = p.report.status == korvane_repo::store::proptest::Status::Passed;
    results.push_back({std::move(p.name), kProperty, passed,
                       passed ? std::nullopt : std::optional(property_failure(p.report, p.cases))});
  }
}

void run_query_tests(const StoreFactory& factory, std::vector<ComplianceResult>& results) {
  append(korvane_repo::query::tests::run_query_tests(factory), kQuery, results);
}

py::list run(py::object store_factory, std::optional<std::uint64_t> seed) {
  const auto results = run_store_compliance(store_factory, seed);
  return bind::list_of(results, [](const ComplianceResult& r) { return py::cast(r); });
}

}  // namespace

// A failed result without an error text prints "unknown" in its place.
std::string ComplianceResult::repr() const {
  if (passed) return fmt::format("ComplianceResult('{}', '{}', PASSED)", name, category);
  return fmt::format("ComplianceResult('{}', '{}', FAILED: {})", name, category, error.value_or("unknown"));
}

std::vector<ComplianceResult> run_store_compliance(const py::object& factory, std::optional<std::uint64_t> seed) {
  std::vector<ComplianceResult> results;
  std::exception_ptr stopped;
  {
    gil::Release released;
    // Captures the factory by reference: copying a py::object changes its reference count, which
    // needs the lock that is released here. The reference stays valid because the suites run
    // inside this call.
    const StoreFactory make = [&factory] { return create_store(factory); };
    try {
      run_deterministic_tests(make, results);
      run_concurrent_tests(make, results);
      run_property_tests(make, seed, results);
      run_query_tests(make, results);
    } catch (const suites::RunStopped& stop) {
      // Only stored here, because the lock is not held yet. The remaining suites are skipped.
      stopped = stop.cause();
    }
  }
  // `released` has ended and the lock is back, as the caller expects when a Python error reaches
  // it. The results gathered so far are dropped.
  if (stopped) std::rethrow_exception(stopped);
  return results;
}

void register_classes(py::module_ repo) {
  // The calls before add() only collect definitions; add() creates the class from them, so a chain
  // without it would register nothing.
  Record<ComplianceResult>(repo, "ComplianceResult")
      .field("name", &ComplianceResult::name)
      .field("category", &ComplianceResult::category)
      .field("passed", &ComplianceResult::passed)
      .field("error", &ComplianceResult::error)
      .repr(&ComplianceResult::repr)
      .add();
  bind::add(repo, "ComplianceMemoryStore", compliance_store::memory_store_class(repo));
  bind::add(repo, "ComplianceTransaction", compliance_store::transaction_class(repo));
  bind::add_function(repo, "run_store_compliance", &run,
                     bind::signature("run_store_compliance(store_factory, *, seed=None)", kRunDoc),
                     py::arg("store_factory"), py::kw_only(), py::arg("seed") = py::none());
}

}  // namespace korvane_py::repo::compliance
