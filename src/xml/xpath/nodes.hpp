// Node access over libxml2's tree in data-model terms.
#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "xml/xpath/value.hpp"

namespace korvane_xml::xpath {

// Inline: every axis walk calls these once per node.
inline bool is_element(const xmlNode* n) { return n->type == XML_ELEMENT_NODE; }
inline bool is_attribute(const xmlNode* n) { return n->type == XML_ATTRIBUTE_NODE; }
// Text and CDATA.
inline bool is_text(const xmlNode* n) { return n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE; }
inline bool is_document(const xmlNode* n) { return n->type == XML_DOCUMENT_NODE || n->type == XML_HTML_DOCUMENT_NODE; }
inline bool is_namespace(const xmlNode* n) { return n->type == XML_NAMESPACE_DECL; }
// Node kinds the data model has (skips DTDs, entity declarations, XInclude markers).
inline bool is_model_node(const xmlNode* n) {
  switch (n->type) {
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_PI_NODE:
    case XML_COMMENT_NODE: return true;
    default: return false;
  }
}
// First/next child in the data model.
inline xmlNode* first_child(const xmlNode* n) {
  if (!is_element(n) && !is_document(n)) return nullptr;
  xmlNode* c = n->children;
  while (c && !is_model_node(c)) c = c->next;
  return c;
}
inline xmlNode* next_sibling(const xmlNode* n) {
  if (is_attribute(n) || is_namespace(n)) return nullptr;
  xmlNode* c = n->next;
  while (c && !is_model_node(c)) c = c->next;
  return c;
}
inline xmlNode* prev_sibling(const xmlNode* n) {
  if (is_attribute(n) || is_namespace(n)) return nullptr;
  xmlNode* c = n->prev;
  while (c && !is_model_node(c)) c = c->prev;
  return c;
}
inline xmlNode* parent_of(const xmlNode* n) { return is_document(n) ? nullptr : n->parent; }
xmlNode* root_of(xmlNode* n);
inline xmlNode* first_attribute(const xmlNode* n) {
  return is_element(n) ? reinterpret_cast<xmlNode*>(n->properties) : nullptr;
}

// The in-scope namespaces of an element, the xml prefix first, then the
// nearest declarations outwards ("" is the default namespace); undeclared
// prefixes are left out. The texts live as long as the tree.
struct InScopeNamespace {
  std::string_view prefix;
  std::string_view uri;
};
std::vector<InScopeNamespace> in_scope_namespaces(const xmlNode* element);
// New namespace nodes for the in-scope namespaces of `element`, in that order:
// their parent is the element, their name the prefix, their value the URI.
Sequence make_namespace_nodes(xmlNode* element);
// A namespace node's place among its element's (from 1); 0 for other nodes.
std::uint32_t namespace_position(const xmlNode* n);

// About the bytes libxml2 holds for `n` (with its attributes and namespace
// declarations), and for it and every node below it.
std::size_t node_bytes(const xmlNode* n);
std::size_t tree_bytes(const xmlNode* top);

std::string node_string_value(const xmlNode* n);
// The string value with white space collapsed, built without the whole string between.
std::string collapsed_string_value(const xmlNode* n);
void append_string_value(const xmlNode* n, std::string& out);
// Local name, namespace URI and prefix (empty for unnamed kinds).
std::string_view local_name(const xmlNode* n);
std::string_view namespace_uri(const xmlNode* n);
std::string_view node_prefix(const xmlNode* n);
std::string node_kind_name(const xmlNode* n);

// Typed value: untypedAtomic for elements, attributes, text and documents,
// xs:string for comments, processing instructions and namespaces.
Atomic atomize_node(const xmlNode* n);
// Appends the atomized items (arrays are flattened; other functions: FOTY0013).
void atomize_into(const Item& item, Atomics& out);
Atomics atomize(const Sequence& s);
// Effective boolean value (FORG0006 where it has none).
bool effective_boolean(const Sequence& s);

}  // namespace korvane_xml::xpath
