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
// item), or "error <code>"; the evaluation has a deadline of 20 seconds.
std::string eval_xpath(const std::string& xml, const std::string& expr, const EvalLimits& limits = {});

}  // namespace korvane::testing
