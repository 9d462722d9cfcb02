// Reading XML Schema trees: element names in the XML Schema namespace,
// attributes without namespace, qualified names split as text.
#pragma once

#include <libxml/tree.h>

#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "xml/libxml_tree.hpp"

namespace korvane_xml::rnc::convert {

inline constexpr std::string_view kXsdNamespace = "http://www.w3.org/2001/XMLSchema";

// A (prefix, local name) pair naming a type or group; sorts by prefix, then
// local name, comparing bytes.
struct TypeKey {
  std::string prefix;
  std::string local;
  friend bool operator==(const TypeKey&, const TypeKey&) = default;
  friend std::strong_ordering operator<=>(const TypeKey&, const TypeKey&) = default;
};

struct TypeKeyHash {
  std::size_t operator()(const TypeKey& key) const;
};

// Splits "p:local" at its first colon; without a colon `prefix` stands in.
TypeKey split_qname(std::string_view value, std::string_view prefix);

// The part after the first colon, or the whole value.
std::string_view local_part(std::string_view value);

// True when `node` is an element named `local` in the XML Schema namespace.
bool is_xsd(const xmlNode* node, std::string_view local);

// The value of the attribute `name` without namespace, if present.
std::optional<std::string> attribute(const xmlNode* node, std::string_view name);

// The first element child of `node` named `local` in the XML Schema namespace.
const xmlNode* find_child(const xmlNode* node, std::string_view local);

// Calls `visit` for each element child of `node`, in document order.
template <typename Visit>
void for_each_child_element(const xmlNode* node, Visit&& visit) {
  for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE) visit(child);
  }
}

// Calls `visit` for each element below `node` at any depth, depth first in
// document order.
template <typename Visit>
void for_each_descendant_element(const xmlNode* node, Visit&& visit) {
  libxml::walk(node, [&](const xmlNode* below) {
    if (below != node && below->type == XML_ELEMENT_NODE) visit(below);
  });
}

}  // namespace korvane_xml::rnc::convert
