// Thin RAII layer over libxml2 and the one safe way to parse outside XML.
#pragma once

#include <libxml/tree.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "xml/error.hpp"

namespace korvane_xml::libxml {

struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct NodeFree {
  void operator()(xmlNode* node) const { xmlFreeNode(node); }
};
struct XmlCharFree {
  void operator()(xmlChar* text) const { xmlFree(text); }
};
struct BufferFree {
  void operator()(xmlBuffer* buffer) const { xmlBufferFree(buffer); }
};
struct NodeListFree {
  void operator()(xmlNode* first) const { xmlFreeNodeList(first); }
};

using DocPtr = std::unique_ptr<xmlDoc, DocFree>;
using NodePtr = std::unique_ptr<xmlNode, NodeFree>;
using XmlCharPtr = std::unique_ptr<xmlChar, XmlCharFree>;
using BufferPtr = std::unique_ptr<xmlBuffer, BufferFree>;
using NodeListPtr = std::unique_ptr<xmlNode, NodeListFree>;

// Limits of every parse below, each failing it with "line L: " and a message
// that names the limit: elements nest at most kMaxDepth levels; the
// replacement text of all entity references together is at most
// kEntityFactor times the document's size or kEntityAllowance bytes, whichever
// is more; a document is below 2 GiB. Texts and attribute values have no
// limit of their own.
inline constexpr std::size_t kMaxDepth = 10'000;
inline constexpr std::size_t kEntityAllowance = 10'000'000;
inline constexpr std::size_t kEntityFactor = 10;

// Parses a whole document. Internal entities are expanded; external entities,
// DTD loading and network access are refused. `extra_options` adds XML_PARSE_*
// flags (for example XML_PARSE_NOBLANKS). On failure (a failed allocation
// included: the tree is never cut short) returns the parser's first message
// ("line L: ...") as an XmlParse error.
error::Result<DocPtr> parse_document(std::string_view text, int extra_options = 0);

// As parse_document, and a namespace error (an undeclared prefix, two
// attributes with one expanded name, an empty prefixed namespace) fails too,
// with the parser's message.
error::Result<DocPtr> parse_namespaced_document(std::string_view text, int extra_options = 0);

// As parse_namespaced_document, and a reference to an external parsed entity
// fails ("line L: external entity reference is not expanded: NAME") instead
// of being replaced by nothing; so does any namespace warning of the parser
// (a prefix in an entity's text resolved without the declarations around
// its reference), with the parser's message. A failed allocation throws
// std::bad_alloc.
error::Result<DocPtr> parse_self_contained_document(std::string_view text, int extra_options = 0);

// Parses `text` as the content of an element of `doc` (which has no DTD, so
// only the predefined entities exist), with the limits above: the nodes as an
// unlinked list (null for an empty text), or the parser's message.
error::Result<NodeListPtr> parse_content(xmlDoc* doc, std::string_view text);

// The parser's message for a failed parse, without the XmlParse prefix.
std::string parse_failure_message();

// Whether the last parse on this thread failed for want of memory.
bool parse_ran_out_of_memory();

// Text of a libxml2 string (empty for null).
inline std::string_view view(const xmlChar* text) {
  return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}
inline const xmlChar* chars(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

}  // namespace korvane_xml::libxml
