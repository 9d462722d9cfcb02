/*
 * Reads names and attributes of libxml2 nodes, matching on namespace URIs rather than prefixes and
 * copying values out, so that results do not depend on the life of the tree.
 */
#include "spec/tree.hpp"

#include "spec/namespaces.hpp"
#include "xml/libxml.hpp"

namespace korvane_spec::tree {

namespace {

using korvane_xml::libxml::view;

std::string attribute_value(const xmlAttr* attr) {
  const xmlNode* value = attr->children;
  if (value == nullptr) return {};
  // A single text node is copied directly; several nodes, as around an entity reference, are
  // joined by libxml2 into a buffer that has to be freed.
  if (value->next == nullptr && value->type == XML_TEXT_NODE) return std::string(view(value->content));
  korvane_xml::libxml::XmlCharPtr joined(xmlNodeListGetString(attr->doc, value, 1));
  return std::string(view(joined.get()));
}

}  // namespace

bool is_element(const xmlNode* node, std::string_view ns, std::string_view local) {
  return node != nullptr && node->type == XML_ELEMENT_NODE && node->ns != nullptr && view(node->name) == local &&
         view(node->ns->href) == ns;
}

std::optional<std::string> attribute(const xmlNode* element, std::string_view name) {
  // `element` must be an element node: a document node, for one, has other data where `properties`
  // would be.
  for (const xmlAttr* attr = element->properties; attr != nullptr; attr = attr->next) {
    if (attr->ns == nullptr && view(attr->name) == name) return attribute_value(attr);
  }
  return std::nullopt;
}

std::optional<std::string> ns_attribute(const xmlNode* element, std::string_view ns, std::string_view name) {
  for (const xmlAttr* attr = element->properties; attr != nullptr; attr = attr->next) {
    if (attr->ns != nullptr && view(attr->name) == name && view(attr->ns->href) == ns) return attribute_value(attr);
  }
  return std::nullopt;
}

std::optional<std::string> xml_id(const xmlNode* element) { return ns_attribute(element, namespaces::kXml, "id"); }

}  // namespace korvane_spec::tree
