// fn:deep-equal over sequences of nodes, atomics, maps and arrays.
#pragma once

#include "xml/xpath/value.hpp"

namespace korvane_xml::xpath {

bool deep_equal(const Sequence& a, const Sequence& b);
bool deep_equal_items(const Item& a, const Item& b);

}  // namespace korvane_xml::xpath
