// Identity hashes of parsed elements, composed from the tree.
//
// An element's identity is the SHA-256 of a canonical form of its standalone
// text (a copy of the element that declares its own bindings and the
// inherited ones its subtree uses): the exclusive form with comments, every
// declared prefix in the InclusiveNamespaces prefix list, so that it covers
// the comments and every declaration the object keeps. Its inclusive hash is
// that of the inclusive form without comments. ElementHasher writes those
// canonical forms straight from the parsed nodes in one walk, instead of
// serialising, reparsing and canonicalising every element: the bytes are the
// same (see hash::hash_element_xml).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <libxml/tree.h>

#include "repo/model/element_declarations.hpp"
#include "repo/model/hash.hpp"

namespace korvane_repo::element_c14n {

// An attribute's value as the parser delivered it.
std::string attribute_value(const xmlAttr* attribute);

// The standalone text of an element: a deep copy in a fresh document, whose
// top element declares its own bindings and then the inherited ones that
// names in the copy use. Fails with XmlParse when copying or writing fails.
error::Result<std::string> standalone_text(const xmlNode* element);

// Both hashes of the outermost element of `xml`, an element's standalone
// text, as hash::hash_element_xml gives them, from one streamed parse that
// hashes no other element. Nothing when that parse does not take the text as
// it is (not a namespace-well-formed self-contained document; a NUL byte, a
// document type declaration or a node beside the element) or when a declared
// namespace URI is one canonical XML refuses: hash_element_xml tells then.
std::optional<hash::ElementHashes> hash_outermost_element(std::string_view xml);

// Hashes the elements of one document, fed by one walk of them in document
// order: open() an element, content() each of its children that is not an
// element (text, CDATA, comment, processing instruction), close() it. The
// canonical bytes stream into one pair of SHA-256 states per open element;
// nothing is kept per node.
class ElementHasher {
 public:
  // For a parsed tree. When the document declares a namespace URI that
  // canonical XML refuses (relative or unparsable), each element's standalone
  // text is canonicalised instead, so the failure is the canonicaliser's own
  // (Error::Xml).
  explicit ElementHasher(const xmlDoc* doc);
  // For a walk whose declarations were gathered beforehand, none refused.
  // Only the elements opened fewer than `hashed_depth` elements deep are
  // hashed (1: the outermost alone); close() gives zero hashes for the others.
  explicit ElementHasher(StandaloneDeclarations declarations, std::size_t hashed_depth = SIZE_MAX);
  ~ElementHasher();
  ElementHasher(const ElementHasher&) = delete;
  ElementHasher& operator=(const ElementHasher&) = delete;

  void open(const xmlNode* element);
  void content(const xmlNode* node);
  // Both hashes of the element's standalone text.
  error::Result<hash::ElementHashes> close(const xmlNode* element);

  // The declarations of the standalone text of the element closed last.
  std::span<const Binding> closed_declarations() const { return declarations_.list(closed_); }

 private:
  struct Frame;
  struct Scoped {
    Binding binding;
    std::size_t depth;  // of the element that declares it
  };

  void write_head(const xmlNode* element);
  void write_namespaces();
  void write_top_declarations(std::size_t element);
  void write_inner_declarations(const xmlNode* element, std::size_t top);
  std::optional<Binding> in_scope(std::string_view prefix, std::size_t top) const;
  static void feed(Frame& frame, std::string_view bytes);
  void catch_up();
  std::size_t hashing() const { return std::min(depth_, hashed_depth_); }  // open elements being hashed

  StandaloneDeclarations declarations_;
  std::size_t started_ = 0;  // elements opened so far
  std::size_t closed_ = 0;   // number of the element closed last
  std::vector<std::unique_ptr<Frame>> frames_;  // per depth; the first depth_ are open
  std::size_t depth_ = 0;                // open elements
  std::size_t hashed_depth_ = SIZE_MAX;
  std::vector<Scoped> scope_;            // declarations of the open elements
  std::vector<Binding> pending_;         // declarations of one start tag, before sorting
  std::vector<const xmlAttr*> sorted_;   // attributes of one start tag, sorting
  std::string name_, attributes_, tag_;  // pieces of one start tag
  std::string buffer_;                   // bytes not yet fed to every open element
  bool refused_ = false;                 // some declared URI is refused by canonical XML
};

}  // namespace korvane_repo::element_c14n
