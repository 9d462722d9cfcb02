// Sequence types: matching (instance of, treat) and function coercion.
#pragma once

#include <string_view>

#include "xml/xpath/ast.hpp"

namespace korvane_xml::xpath {

// Whether `n` passes `test` as a step on `axis` (name tests select the axis's principal node kind).
bool node_test_matches(const xmlNode* n, const NodeTest& test, Axis axis);
bool item_matches(const Item& item, const ItemType& type);
bool sequence_matches(const Sequence& s, const SequenceType& type);
// Whether every value of type `a` is one of type `b` (functions: arguments
// contravariant, result covariant; a map(K, V) is a function(K) as V?, an
// array(T) a function(xs:integer) as T).
bool subtype(const SequenceType& a, const SequenceType& b);
bool item_subtype(const ItemType& a, const ItemType& b);
// Converts a value to a declared type: atomizes for atomic types, casts
// untypedAtomic, promotes numbers and xs:anyURI; throws XPTY0004 otherwise.
Sequence coerce(Sequence s, const SequenceType& type, std::string_view what);

}  // namespace korvane_xml::xpath
