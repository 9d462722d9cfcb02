/*
 * Measures a parse against the limits on depth and entity expansion, and words the messages for
 * exceeding them. EntityExpansion must be started for each document: start() sets the allowance
 * and forgets the sizes of the previous document's entities, which are keyed by pointer. Each
 * count() then adds one reference's fully expanded size, computed once per entity from its
 * unexpanded text.
 */
#include "xml/libxml_limits.hpp"

#include <libxml/entities.h>

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string_view>

#include "xml/libxml.hpp"

namespace korvane_xml::libxml::limits {

namespace {

constexpr std::string_view kTooLarge = "the document holds more than {} bytes";
constexpr std::string_view kTooDeep = "elements nest deeper than {} levels";
constexpr std::string_view kExpandsTooFar = "entity references expand to more than {} bytes";

// libxml2 reports a loop of entity references once they nest this deep; the
// sizes below stop there too.
constexpr int kMaxNesting = 1024;

// Saturates at the largest size_t instead of wrapping, so that a huge expansion cannot come out as
// a small total and pass the allowance.
std::size_t add(std::size_t a, std::size_t b) {
  return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

}  // namespace

std::string too_large() { return fmt::format(kTooLarge, std::numeric_limits<int>::max()); }

std::string too_deep() { return fmt::format(kTooDeep, kMaxDepth); }

std::string expands_too_far(std::size_t allowance) { return fmt::format(kExpandsTooFar, allowance); }

const xmlNode* first_too_deep(const xmlNode* nodes) {
  // The walk uses parent links instead of recursion, so deep input cannot exhaust the stack.
  // Climbing back to this parent, null for an unlinked list, means that all siblings are done.
  const xmlNode* const above = nodes != nullptr ? nodes->parent : nullptr;
  const xmlNode* node = nodes;
  std::size_t depth = 1;  // of `node`
  while (node != nullptr) {
    if (node->type == XML_ELEMENT_NODE) {
      // With a limit of 10,000, an element at level 10,000 passes and one at level 10,001 is
      // returned.
      if (depth > kMaxDepth) return node;
      if (node->children != nullptr) {
        node = node->children;
        ++depth;
        continue;
      }
    }
    while (node->next == nullptr) {
      node = node->parent;
      if (node == above) return nullptr;
      --depth;
    }
    node = node->next;
  }
  return nullptr;
}

void EntityExpansion::start(std::size_t document_size) {
  sizes_.clear();
  counted_ = 0;
  // A 500,000-byte document gets the floor of 10,000,000 bytes; one of 2,000,000 bytes gets
  // 20,000,000.
  allowance_ = std::max(kEntityAllowance, document_size * kEntityFactor);  // a document is below 2 GiB
}

bool EntityExpansion::count(const xmlDoc* doc, const xmlEntity* entity) {
  counted_ = add(counted_, size_of(doc, entity, 0));
  return counted_ <= allowance_;
}

std::size_t EntityExpansion::size_of(const xmlDoc* doc, const xmlEntity* entity, int nesting) {
  if (entity->etype != XML_INTERNAL_GENERAL_ENTITY && entity->etype != XML_INTERNAL_PREDEFINED_ENTITY) return 0;
  if (const auto known = sizes_.find(entity); known != sizes_.end()) return known->second;
  if (nesting > kMaxNesting) return 0;
  sizes_[entity] = 0;  // a loop back here adds nothing; the parser reports the loop
  const std::string_view text(reinterpret_cast<const char*>(entity->content),
                              entity->content != nullptr ? static_cast<std::size_t>(entity->length) : 0);
  std::size_t size = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t amp = text.find('&', at);
    if (amp == std::string_view::npos) break;
    size = add(size, amp - at);
    const std::size_t semicolon = text.find(';', amp);
    // A character reference counts as written: "&#65;" adds 5 bytes, one here and four as plain
    // text.
    if (semicolon == std::string_view::npos || text[amp + 1] == '#') {
      size = add(size, 1);
      at = amp + 1;
      continue;
    }
    const std::string name(text.substr(amp + 1, semicolon - amp - 1));
    const xmlEntity* inner = xmlGetDocEntity(doc, chars(name.c_str()));
    // If x is "hello", the text "ab&x;c" counts 2 + 5 + 1 = 8 bytes. An undeclared name counts as
    // the length of its reference.
    size = add(size, inner != nullptr ? size_of(doc, inner, nesting + 1) : semicolon + 1 - amp);
    at = semicolon + 1;
  }
  size = add(size, text.size() - std::min(at, text.size()));
  sizes_[entity] = size;
  return size;
}

}  // namespace korvane_xml::libxml::limits
