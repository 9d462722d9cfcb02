// Identity hashes of parsed elements, composed from the tree.
//
// An element's identity is the SHA-256 of a canonical form of its standalone
// text (a copy of the element that declares its own bindings and the
// inherited ones its subtree uses): the exclusive form with comments, every
// declared prefix in the InclusiveNamespaces prefix list, so that it covers
// the comments and every declaration the object keeps. Its inclusive hash is
// that of the inclusive form without comments. ElementHasher writes those
// canonical forms straight from the parsed tree, from pieces prepared once per
// node, instead of serialising, reparsing and canonicalising every element:
// the bytes are the same (see hash::hash_element_xml).
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <libxml/tree.h>

#include "repo/hash.hpp"

namespace korvane_repo::element_c14n {

struct Binding {
  std::string_view prefix;  // "" for the default namespace
  std::string_view uri;     // "" for no namespace
  friend bool operator==(const Binding&, const Binding&) = default;
};

// Whether a namespace declaration changes nothing: the element's parent already
// binds its prefix to its URI (for xmlns="": no default namespace is in scope).
// Such a declaration is not carried: it is left out of the standalone text.
bool repeats_binding_in_scope(const xmlNode* element, const xmlNs* declaration);

// An attribute's value as the parser delivered it.
std::string attribute_value(const xmlAttr* attribute);

// The standalone text of an element: a deep copy in a fresh document, whose
// top element declares its own bindings (but those that repeat a binding in
// scope and that nothing in the copy uses) and then the inherited ones that
// names in the copy use. Fails with XmlParse when copying or writing fails.
error::Result<std::string> standalone_text(const xmlNode* element);

// One hasher per parsed document. It keeps per-node pieces in the nodes'
// _private slots (cleared again on destruction), so nothing else may use
// those slots while it lives.
class ElementHasher {
 public:
  explicit ElementHasher(const xmlDoc* doc);
  ~ElementHasher();
  ElementHasher(const ElementHasher&) = delete;
  ElementHasher& operator=(const ElementHasher&) = delete;

  // Both hashes of the element's standalone text. When the document declares
  // a namespace URI that canonical XML refuses (relative or unparsable), the
  // standalone text is canonicalised instead, so the failure is the
  // canonicaliser's own (Error::Xml).
  error::Result<hash::ElementHashes> hash(const xmlNode* element);

  // The declarations of the element's standalone text: its own, in document
  // order, then the inherited bindings its subtree uses.
  std::vector<Binding> standalone_declarations(const xmlNode* element);

 private:
  struct ElementInfo;
  struct NodeInfo;

  NodeInfo& info(const xmlNode* node);
  void prepare_element(const xmlNode* node, NodeInfo& out);
  void write_element(const xmlNode* element, bool top, bool with_comments);
  void write_content(const xmlNode* element, bool with_comments);
  void write_namespaces(std::vector<Binding>& rendered);

  std::deque<NodeInfo> nodes_;
  std::vector<Binding> scope_;    // bindings of the open elements of one walk
  std::vector<Binding> pending_;  // declarations of one start tag, before sorting
  std::string buffer_;
  bool refused_ = false;          // some declared URI is refused by canonical XML
};

}  // namespace korvane_repo::element_c14n
