// Sequence types: matching (instance of, treat) and function coercion.
#pragma once

#include <string_view>

#include "xml/xpath/ast.hpp"
#include "xml/xpath/nodes.hpp"

namespace korvane_xml::xpath {

// Whether `n` passes `test` as a step on `axis` (name tests select the axis's principal node kind).
bool match_node_test(const xmlNode* n, const NodeTest& test, Axis axis);
// The same, inline for the tests most walks meet: node() and `*`.
inline bool node_test_matches(const xmlNode* n, const NodeTest& test, Axis axis) {
  if (!test.impossible && test.kind == NodeTest::Kind::AnyKind) return true;
  if (!test.impossible && test.kind == NodeTest::Kind::Name && test.any_local && test.any_ns)
    return axis == Axis::Attribute ? is_attribute(n) : axis == Axis::Namespace ? is_namespace(n) : is_element(n);
  return match_node_test(n, test, axis);
}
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
