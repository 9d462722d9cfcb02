/*
 * Compares two sequences position by position and stops at the first difference. deep_equal hands
 * each pair to deep_equal_items, which calls deep_equal again for map values and array members and
 * passes nodes to nodes_equal. That one and children_equal call each other down the tree. The
 * collation travels unchanged through the recursion and decides every comparison of text, while
 * map keys are found by the map's own lookup.
 */
#include "xml/xpath/deep_equal.hpp"

#include "xml/xpath/compare.hpp"
#include "xml/xpath/error.hpp"
#include "xml/xpath/nodes.hpp"
#include "xml/xpath/stack_guard.hpp"

namespace korvane_xml::xpath {

namespace {

// Other children, such as comments and processing instructions, are ignored, so
// <a><b/><!--x--></a> equals <a><b/></a>. A comment that is itself an item is still compared by
// nodes_equal.
bool significant_child(const xmlNode* n) { return is_element(n) || is_text(n); }

bool nodes_equal(const xmlNode* a, const xmlNode* b, const Collation& collation);

bool children_equal(const xmlNode* a, const xmlNode* b, const Collation& collation) {
  std::vector<const xmlNode*> ca, cb;
  for (const xmlNode* c = first_child(a); c; c = next_sibling(c))
    if (significant_child(c)) ca.push_back(c);
  for (const xmlNode* c = first_child(b); c; c = next_sibling(c))
    if (significant_child(c)) cb.push_back(c);
  // Equal counts also keep cb[i] in range in the loop below.
  if (ca.size() != cb.size()) return false;
  for (std::size_t i = 0; i < ca.size(); ++i)
    if (!nodes_equal(ca[i], cb[i], collation)) return false;
  return true;
}

// Attribute order does not matter. Names are unique within an element, so equal counts and a
// partner in b for each attribute of a are enough.
bool attributes_equal(const xmlNode* a, const xmlNode* b, const Collation& collation) {
  std::size_t na = 0, nb = 0;
  for (const xmlNode* x = first_attribute(a); x; x = x->next) ++na;
  for (const xmlNode* y = first_attribute(b); y; y = y->next) ++nb;
  if (na != nb) return false;
  for (const xmlNode* x = first_attribute(a); x; x = x->next) {
    bool found = false;
    for (const xmlNode* y = first_attribute(b); y && !found; y = y->next)
      found = local_name(x) == local_name(y) && namespace_uri(x) == namespace_uri(y) &&
              collation.compare(node_string_value(x), node_string_value(y)) == 0;
    if (!found) return false;
  }
  return true;
}

bool nodes_equal(const xmlNode* a, const xmlNode* b, const Collation& collation) {
  // The recursion goes as deep as the tree, so the stack is checked at each node.
  check_stack();
  // From here on both nodes are of one kind, which is why the later tests look at `a` alone.
  if (node_kind_name(a) != node_kind_name(b)) return false;
  if (is_document(a)) return children_equal(a, b, collation);
  if (is_element(a)) {
    if (local_name(a) != local_name(b) || namespace_uri(a) != namespace_uri(b)) return false;
    if (!attributes_equal(a, b, collation)) return false;
    return children_equal(a, b, collation);
  }
  // Text and comments have no name to compare and are judged by their string value only.
  if (is_attribute(a) || is_namespace(a) || a->type == XML_PI_NODE)
    if (local_name(a) != local_name(b) || namespace_uri(a) != namespace_uri(b)) return false;
  return collation.compare(node_string_value(a), node_string_value(b)) == 0;
}

}  // namespace

bool deep_equal_items(const Item& a, const Item& b, const Collation& collation) {
  if (a.is_atomic() && b.is_atomic()) {
    const Atomic& x = a.atomic();
    const Atomic& y = b.atomic();
    auto untyped = [](const Atomic& v) { return v.type() == Type::UntypedAtomic ? Atomic::string(v.s()) : v; };
    if (is_string_like(x.type()) && is_string_like(y.type())) return collation.compare(x.s(), y.s()) == 0;
    return atomic_equal(untyped(x), untyped(y));
  }
  if (a.is_node() && b.is_node()) return nodes_equal(a.node(), b.node(), collation);
  if (a.is_function() && b.is_function()) {
    check_stack();
    const Function& f = *a.function();
    const Function& g = *b.function();
    if (f.kind() == Function::Kind::Map && g.kind() == Function::Kind::Map) {
      const auto& m = static_cast<const MapItem&>(f);
      const auto& n = static_cast<const MapItem&>(g);
      // With equal sizes, finding each key of m in n suffices, because the keys of a map are
      // distinct.
      if (m.size() != n.size()) return false;
      for (const auto& e : m.entries()) {
        const Sequence* other = n.get(e.key.atomic());
        if (!other || !deep_equal(e.value, *other, collation)) return false;
      }
      return true;
    }
    if (f.kind() == Function::Kind::Array && g.kind() == Function::Kind::Array) {
      const auto& x = static_cast<const ArrayItem&>(f).members;
      const auto& y = static_cast<const ArrayItem&>(g).members;
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i)
        if (!deep_equal(x[i], y[i], collation)) return false;
      return true;
    }
    // A map or array against another kind of function is merely unequal. The error is left for
    // pairs where neither side is a map or array.
    if (f.kind() == Function::Kind::Map || f.kind() == Function::Kind::Array || g.kind() == Function::Kind::Map ||
        g.kind() == Function::Kind::Array)
      return false;
    fail("FOTY0015", "fn:deep-equal cannot compare function items");
  }
  // Items of different sorts, such as a node and an atomic value, are unequal; the node is not
  // atomized.
  return false;
}

bool deep_equal(const Sequence& a, const Sequence& b, const Collation& collation) {
  if (a.size() != b.size()) return false;
  // An early difference hides later errors: (1, f) against (2, f) is false before the two
  // functions are compared.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!deep_equal_items(a[i], b[i], collation)) return false;
  return true;
}

}  // namespace korvane_xml::xpath
