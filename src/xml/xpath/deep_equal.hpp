// fn:deep-equal over sequences of nodes, atomics, maps and arrays.
#pragma once

#include "xml/xpath/collation.hpp"
#include "xml/xpath/value.hpp"

namespace korvane_xml::xpath {

// Strings (atomic values, text and attribute values) compare under `collation`.
bool deep_equal(const Sequence& a, const Sequence& b, const Collation& collation = Collation::codepoint());
bool deep_equal_items(const Item& a, const Item& b, const Collation& collation = Collation::codepoint());

}  // namespace korvane_xml::xpath
