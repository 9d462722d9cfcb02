// Small reads of a libxml2 tree: names by namespace and local name, plain
// attributes, and a pre-order walk.
#pragma once

#include <libxml/tree.h>

#include <optional>
#include <string>
#include <string_view>

namespace korvane_spec::tree {

// An element with this namespace URI and local name, whatever its prefix.
bool is_element(const xmlNode* node, std::string_view ns, std::string_view local);

// The value of the attribute `name` without namespace.
std::optional<std::string> attribute(const xmlNode* element, std::string_view name);

// The value of the attribute with this namespace URI and local name.
std::optional<std::string> ns_attribute(const xmlNode* element, std::string_view ns, std::string_view name);

// The value of `xml:id`.
std::optional<std::string> xml_id(const xmlNode* element);

// Visits `top` and everything below it in document order, each node before
// its children. Only element children are descended into.
template <typename Visit>
void walk(xmlNode* top, Visit&& visit) {
  xmlNode* node = top;
  while (node != nullptr) {
    visit(node);
    if (node->type == XML_ELEMENT_NODE && node->children != nullptr) {
      node = node->children;
      continue;
    }
    while (node != top && node->next == nullptr) node = node->parent;
    if (node == top) return;
    node = node->next;
  }
}

}  // namespace korvane_spec::tree
