// Flat tables keyed by content hash: nothing is allocated per entry, so
// filling and dropping a table of many is cheap.
#pragma once

#include <functional>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "xml/hash.hpp"

namespace korvane_repo {

using HashSet = boost::unordered_flat_set<korvane_xml::hash::ContentHash, std::hash<korvane_xml::hash::ContentHash>>;

template <class Value>
using HashMap = boost::unordered_flat_map<korvane_xml::hash::ContentHash, Value, std::hash<korvane_xml::hash::ContentHash>>;

}  // namespace korvane_repo
