// Walking a libxml2 tree and writing one node of it out as text.
#pragma once

#include <libxml/tree.h>

#include <optional>
#include <string>

#include "xml/libxml.hpp"

namespace korvane_xml::libxml {

// Visits `top` and every node below it in document order, each before its
// children. Only elements and documents are descended into (not attributes
// nor entity references). `Node` is xmlNode or const xmlNode.
template <typename Node, typename Visit>
void walk(Node* top, Visit&& visit) {
  Node* node = top;
  while (node != nullptr) {
    visit(node);
    const bool container =
        node->type == XML_ELEMENT_NODE || node->type == XML_DOCUMENT_NODE || node->type == XML_HTML_DOCUMENT_NODE;
    if (container && node->children != nullptr) {
      node = node->children;
      continue;
    }
    while (node != top && node->next == nullptr) node = node->parent;
    if (node == top) return;
    node = node->next;
  }
}

// A copy of `element` and all below it as the root of a new document, so that
// every namespace its names use is declared on the copy; null when libxml2
// fails. The copy is xmlDocGetRootElement of the result.
DocPtr standalone_copy(const xmlNode* element);

// `node` as libxml2 writes it inside `doc` (xmlNodeDump, no indentation);
// nothing when libxml2 fails.
std::optional<std::string> dump(const xmlDoc* doc, const xmlNode* node);

// `node` written as UTF-8 without an XML declaration (xmlSaveTree); nothing
// when libxml2 fails.
std::optional<std::string> save_utf8(const xmlNode* node);

}  // namespace korvane_xml::libxml
