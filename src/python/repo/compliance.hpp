// The compliance runner: the store conformance suites run against stores that
// a Python factory makes, one fresh store per test or property case, one
// result per test.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane_py::repo::compliance {

namespace py = pybind11;

// One test's outcome; `error` is absent exactly when `passed`.
struct ComplianceResult {
  std::string name;
  std::string category;  // "deterministic", "concurrent", "property" or "query"
  bool passed = false;
  std::optional<std::string> error;

  // "ComplianceResult('{name}', '{category}', PASSED)" or "… FAILED: {error})".
  std::string repr() const;
};

// Every category in order (deterministic, concurrent, property, query)
// against stores from `factory` (called with no arguments), every property
// drawing from `seed` when given; test failures and factory errors become
// results, never exceptions. A KeyboardInterrupt (any Python error that is no
// Exception) in the factory or a store method, or a signal pending before a
// store call, ends the run and is rethrown as the error_already_set it was.
// Lock held on entry and return, released while the suites run.
std::vector<ComplianceResult> run_store_compliance(const py::object& factory, std::optional<std::uint64_t> seed);

// Adds ComplianceResult, ComplianceMemoryStore, ComplianceTransaction and
// run_store_compliance to `repo`, in that order.
void register_classes(py::module_ repo);

}  // namespace korvane_py::repo::compliance
