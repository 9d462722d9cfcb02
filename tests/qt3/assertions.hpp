// Checks a test case's <result> against what the engine produced.
#pragma once

#include <libxml/tree.h>

#include <string>

#include "xml/xpath/xpath.hpp"

namespace qt3 {

struct Outcome {
  bool failed = false;
  korvane_xml::xpath::XPathError error;  // when failed
  korvane_xml::xpath::Sequence items;
};

// True when the outcome satisfies the assertion element (assert-eq, error,
// any-of, ...). `context` supplies the namespaces of the test environment;
// `why` receives a short reason on failure.
bool check(const xmlNode* assertion, const Outcome& outcome, const korvane_xml::xpath::StaticContext& context,
           std::string& why);

}  // namespace qt3
