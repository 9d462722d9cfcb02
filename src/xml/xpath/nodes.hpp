// Node access over libxml2's tree in data-model terms.
#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "xml/xpath/value.hpp"

namespace korvane_xml::xpath {

bool is_element(const xmlNode* n);
bool is_attribute(const xmlNode* n);
bool is_text(const xmlNode* n);  // text and CDATA
bool is_document(const xmlNode* n);
bool is_namespace(const xmlNode* n);
// Node kinds the data model has (skips DTDs, entity declarations, XInclude markers).
bool is_model_node(const xmlNode* n);
// First/next child in the data model.
xmlNode* first_child(const xmlNode* n);
xmlNode* next_sibling(const xmlNode* n);
xmlNode* prev_sibling(const xmlNode* n);
xmlNode* parent_of(const xmlNode* n);
xmlNode* root_of(xmlNode* n);
xmlNode* first_attribute(const xmlNode* n);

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

std::string node_string_value(const xmlNode* n);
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
void atomize_into(const Item& item, std::vector<Atomic>& out);
std::vector<Atomic> atomize(const Sequence& s);
// Effective boolean value (FORG0006 where it has none).
bool effective_boolean(const Sequence& s);

}  // namespace korvane_xml::xpath
