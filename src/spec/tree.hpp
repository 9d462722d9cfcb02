// Small reads of a libxml2 tree: names by namespace and local name, plain
// attributes, and a pre-order walk.
#pragma once

#include <libxml/tree.h>

#include <optional>
#include <string>
#include <string_view>

#include "xml/libxml_tree.hpp"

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
// its children; elements are descended into.
using korvane_xml::libxml::walk;

}  // namespace korvane_spec::tree
