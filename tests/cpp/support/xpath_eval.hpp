// Evaluates an XPath expression over a document given as text, for the engine's tests.
#pragma once

#include <string>

namespace korvane::testing {

// The items' string values joined with single spaces ("<fn>" for a function
// item), or "error <code>"; the evaluation has a deadline of 20 seconds.
std::string eval_xpath(const std::string& xml, const std::string& expr);

}  // namespace korvane::testing
