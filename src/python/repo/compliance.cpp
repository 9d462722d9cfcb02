#include "python/repo/compliance.hpp"

#include <fmt/format.h>
#include <pybind11/stl.h>

#include <memory>

#include "python/bind.hpp"
#include "python/gil.hpp"
#include "python/record.hpp"
#include "python/repo/compliance_store.hpp"
#include "python/repo/py_store.hpp"
#include "repo/query/tests/query_suite.hpp"
#include "repo/store/conformance/suites.hpp"

namespace korvane_py::repo::compliance {

namespace {

namespace suites = korvane_repo::store::tests;
using suites::StoreFactory;
using suites::TestStore;

constexpr const char* kDeterministic = "deterministic";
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
    "Returns a list of `ComplianceResult` objects, one per test.";

// A store around what the factory returned, unexamined; the text of what it raised otherwise.
std::expected<TestStore, std::string> create_store(const py::object& factory) {
  gil::Acquire gil;
  try {
    return TestStore::of(std::make_shared<py_store::PyStore>(factory()));
  } catch (py::error_already_set& e) {
    return std::unexpected(py_store::exception_text(e));
  }
}

void append(std::vector<suites::TestResult> outcomes, const char* category, std::vector<ComplianceResult>& results) {
  for (auto& r : outcomes) results.push_back({std::move(r.name), category, r.passed, std::move(r.error)});
}

void run_deterministic_tests(const StoreFactory& factory, std::vector<ComplianceResult>& results) {
  append(suites::run_deterministic_tests(factory), kDeterministic, results);
}

void run_property_tests(const StoreFactory& factory, std::vector<ComplianceResult>& results) {
  korvane_repo::store::proptest::Config config;
  config.cases = kPropertyCases;
  for (auto& p : suites::run_property_tests(factory, config)) {
    const bool passed = p.report.status == korvane_repo::store::proptest::Status::Passed;
    results.push_back(
        {std::move(p.name), kProperty, passed, passed ? std::nullopt : std::optional<std::string>(p.report.text())});
  }
}

void run_query_tests(const StoreFactory& factory, std::vector<ComplianceResult>& results) {
  append(korvane_repo::query::tests::run_query_tests(factory), kQuery, results);
}

py::list run(py::object store_factory) {
  const auto results = run_store_compliance(store_factory);
  return bind::list_of(results, [](const ComplianceResult& r) { return py::cast(r); });
}

}  // namespace

std::string ComplianceResult::repr() const {
  if (passed) return fmt::format("ComplianceResult('{}', '{}', PASSED)", name, category);
  return fmt::format("ComplianceResult('{}', '{}', FAILED: {})", name, category, error.value_or("unknown"));
}

std::vector<ComplianceResult> run_store_compliance(const py::object& factory) {
  std::vector<ComplianceResult> results;
  gil::Release released;
  const StoreFactory make = [&factory] { return create_store(factory); };
  run_deterministic_tests(make, results);
  run_property_tests(make, results);
  run_query_tests(make, results);
  return results;
}

void register_classes(py::module_ repo) {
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
                     bind::signature("run_store_compliance(store_factory)", kRunDoc), py::arg("store_factory"));
}

}  // namespace korvane_py::repo::compliance
