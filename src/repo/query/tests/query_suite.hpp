// The query tests as data a runner can walk, in their fixed run order, and
// how to run one or all of them against fresh stores from a factory.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "repo/query/tests/query_tester.hpp"
#include "repo/store/conformance/suites.hpp"

namespace korvane_repo::query::tests {

using store::tests::StoreFactory;
using store::tests::TestResult;

struct QueryTest {
  std::string_view name;
  awaitable<void> (QueryTester::*run)() const;
};

// The query tests, in the order a runner runs them: the forty-seven
// examples, then the further cases.
std::span<const QueryTest> query_tests();

// Runs one test on a runtime of its own; a failure's text, or an escaping
// exception's, becomes the result's error.
TestResult run_test(const QueryTester& tester, const QueryTest& test);

// Every query test, each on a fresh store; a factory error fails that test
// with "factory error: {text}" and ends the run.
std::vector<TestResult> run_query_tests(const StoreFactory& factory);

}  // namespace korvane_repo::query::tests
