// The two conformance suites as data a runner can walk: the deterministic
// tests and the store properties in their fixed order, each run against fresh
// stores from a factory, with results as values.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "repo/store/conformance/prop_tests.hpp"
#include "repo/store/conformance/store_tester.hpp"
#include "repo/runtime/stop.hpp"
#include "repo/store/proptest/check.hpp"

namespace korvane_repo::store::tests {

struct DeterministicTest {
  std::string_view name;
  awaitable<void> (StoreTester::*run)() const;
};

struct TestResult {
  std::string name;
  bool passed = false;
  std::optional<std::string> error;  // absent exactly when passed
};

// The deterministic tests, in the order a runner runs them: the twenty
// examples, then the further cases.
std::span<const DeterministicTest> deterministic_tests();

// Runs `body` on the calling thread with a runtime of its own current there; a
// failure's text, or an escaping exception's, becomes the result's error.
// RunStopped (checks.hpp) alone goes through, here and in every runner below.
TestResult run_body(std::string_view name, awaitable<void> body);

// Runs one test on a runtime of its own, as run_body.
TestResult run_test(const StoreTester& tester, const DeterministicTest& test);

// The failed result of a test whose store the factory could not make:
// "factory error: {text}".
TestResult factory_failure(std::string_view name, const std::string& text);

// Runs every test of `tests` in order, each with a new Harness over a fresh
// store; a factory error fails that test and ends the run, and so does a
// request to stop (the tests not run have no result).
template <typename Harness, typename Test>
std::vector<TestResult> run_each(std::span<const Test> tests, const StoreFactory& factory) {
  std::vector<TestResult> out;
  for (const auto& test : tests) {
    if (stop::requested()) break;
    auto store = factory();
    if (!store) {
      out.push_back(factory_failure(test.name, store.error()));
      break;
    }
    const Harness harness(std::move(*store));
    out.push_back(run_body(test.name, (harness.*test.run)()));
  }
  return out;
}

// Every deterministic test, each on a fresh store, as run_each.
std::vector<TestResult> run_deterministic_tests(const StoreFactory& factory);

// The tests that call one store from two callers at once, which every test
// above avoids: transactions open side by side, compare-and-swaps from two
// threads. In the order a runner runs them.
std::span<const DeterministicTest> concurrent_tests();

// Every concurrent test, each on a fresh store, as run_each.
std::vector<TestResult> run_concurrent_tests(const StoreFactory& factory);

struct StoreProperty {
  std::string_view name;
  // Runs the property's cases, each on a fresh store from the factory.
  std::function<proptest::Report(const StoreFactory&, const proptest::Config&)> run;
  // A property with large cases draws one case in `case_share` of the
  // configured count, and at least one.
  std::uint32_t case_share = 1;

  // How many cases `run` draws when `configured` are asked for.
  std::uint32_t cases(std::uint32_t configured) const;
};

struct PropertyResult {
  std::string name;
  proptest::Report report;
  std::uint32_t cases = 0;  // the cases the property drew at most
};

// The properties, in the order a runner runs them: the twenty-one laws, then
// the further cases.
std::span<const StoreProperty> store_properties();

// Every property with its generator on one configuration.
std::vector<PropertyResult> run_property_tests(const StoreFactory& factory, const proptest::Config& config);

// The text of what escaped a test or case: a failure's text, an exception's
// message, else "unknown panic". Call inside a catch block.
std::string current_failure_text();

}  // namespace korvane_repo::store::tests
