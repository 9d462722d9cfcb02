// Evaluates an XPath expression over a document given as text, for the engine's tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvane::testing {

// Budgets of an evaluation; 0 keeps the engine's default.
struct EvalLimits {
  std::uint64_t max_steps = 0;
  std::size_t max_bytes = 0;
};

// The items' string values joined with single spaces ("<fn>" for a function
// item), or "error <code>". The deadline (100 s, under the test time-out) is
// met only by a runaway evaluation, also under the sanitizers on a busy machine.
std::string eval_xpath(const std::string& xml, const std::string& expr, const EvalLimits& limits = {});

}  // namespace korvane::testing
