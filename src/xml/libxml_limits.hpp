// The limits every parse of outside XML applies beside libxml2's (which run
// with XML_PARSE_HUGE, so that no text, attribute value or nesting is cut
// where libxml2's defaults stand): the nesting of elements and the expansion
// of entity references.
#pragma once

#include <libxml/tree.h>

#include <cstddef>
#include <string>
#include <unordered_map>

namespace korvane_xml::libxml::limits {

// Messages of a parse past the limits, after "line L: " but the first.
std::string too_large();
std::string too_deep();
std::string expands_too_far(std::size_t allowance);

// The first element among `nodes` (a node and its later siblings, at level 1)
// and below them nested deeper than kMaxDepth, or null. Entity references
// expand into copies of their first expansion, which no start event sees: a
// tree with such copies is checked whole.
const xmlNode* first_too_deep(const xmlNode* nodes);

// The replacement text of the references to internal entities in one
// document, every reference in it replaced, counted against an allowance of
// kEntityFactor times the document's size or kEntityAllowance bytes,
// whichever is more. libxml2 drops its own check under XML_PARSE_HUGE.
class EntityExpansion {
 public:
  void start(std::size_t document_size);
  // Counts one reference at the level of the document (the references
  // inside an entity's text are counted with it); false once the
  // replacement texts counted pass the allowance.
  bool count(const xmlDoc* doc, const xmlEntity* entity);
  std::size_t allowance() const { return allowance_; }

 private:
  std::size_t size_of(const xmlDoc* doc, const xmlEntity* entity, int nesting);

  std::unordered_map<const xmlEntity*, std::size_t> sizes_;
  std::size_t allowance_ = 0;
  std::size_t counted_ = 0;
};

}  // namespace korvane_xml::libxml::limits
