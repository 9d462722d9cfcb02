/*
 * Reads XML Schema trees through libxml2 and handles the qualified names in their attribute values
 * as text. split_qname and local_part cut such a name at its colon without looking up the prefix,
 * and TypeKeyHash lets the resulting pair key a hash table. find_child relies on is_xsd, so
 * elements of other namespaces are passed over.
 */
#include "xml/rnc/xsd.hpp"

#include "xml/libxml.hpp"

namespace korvane_xml::rnc::convert {

std::size_t TypeKeyHash::operator()(const TypeKey& key) const {
  const std::size_t h = std::hash<std::string>{}(key.prefix);
  // Mixing in shifted copies of the first hash makes order count: ("a", "b") and ("b", "a") are
  // combined differently.
  return h ^ (std::hash<std::string>{}(key.local) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

TypeKey split_qname(std::string_view value, std::string_view prefix) {
  const std::size_t colon = value.find(':');
  if (colon == std::string_view::npos) return {std::string(prefix), std::string(value)};
  return {std::string(value.substr(0, colon)), std::string(value.substr(colon + 1))};
}

std::string_view local_part(std::string_view value) {
  const std::size_t colon = value.find(':');
  return colon == std::string_view::npos ? value : value.substr(colon + 1);
}

bool is_xsd(const xmlNode* node, std::string_view local) {
  // The type comes first because other node kinds need not have the ns field of xmlNode.
  return node->type == XML_ELEMENT_NODE && node->ns != nullptr && libxml::view(node->name) == local &&
         libxml::view(node->ns->href) == kXsdNamespace;
}

std::optional<std::string> attribute(const xmlNode* node, std::string_view name) {
  for (const xmlAttr* attr = node->properties; attr != nullptr; attr = attr->next) {
    if (attr->ns != nullptr || libxml::view(attr->name) != name) continue;
    const xmlNode* value = attr->children;
    // An attribute present but empty gives "", while a missing one gives nullopt.
    if (value == nullptr) return std::string();
    if (value->next == nullptr && value->type == XML_TEXT_NODE) return std::string(libxml::view(value->content));
    // A value split over several nodes or holding entity references is joined into a new buffer,
    // which XmlCharPtr owns.
    libxml::XmlCharPtr joined(xmlNodeListGetString(node->doc, value, 1));
    return std::string(libxml::view(joined.get()));
  }
  return std::nullopt;
}

const xmlNode* find_child(const xmlNode* node, std::string_view local) {
  for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
    if (is_xsd(child, local)) return child;
  }
  return nullptr;
}

}  // namespace korvane_xml::rnc::convert
