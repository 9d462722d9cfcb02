/*
 * Works out which namespace declarations each element needs to stand alone. A depth-first walk
 * pairs start(), which records the namespaces an element's names use, with end(), which turns them
 * into a list and passes the unresolved ones up to the parent. Both share the stacks open_ and
 * uses_, so calls must nest exactly as the elements do.
 */
#include "repo/model/element_declarations.hpp"

#include <algorithm>

#include <libxml/xmlstring.h>

#include "xml/libxml.hpp"

namespace korvane_repo::element_c14n {

using korvane_xml::libxml::view;

Binding binding(const xmlNs* ns) { return {view(ns->prefix), view(ns->href)}; }

namespace {

// The xml prefix is bound implicitly, so using it never calls for a declaration.
bool is_xml_namespace(const xmlNs* ns) { return ns != nullptr && view(ns->href) == view(XML_XML_NAMESPACE); }

// Compares addresses, not text: an equal binding declared on an ancestor still counts as
// inherited.
bool declared_on(const xmlNode* element, const xmlNs* ns) {
  for (const xmlNs* own = element->nsDef; own != nullptr; own = own->next)
    if (own == ns) return true;
  return false;
}

void walk(StandaloneDeclarations& out, const xmlNode* element) {
  out.start(element);
  for (const xmlNode* child = element->children; child != nullptr; child = child->next)
    if (child->type == XML_ELEMENT_NODE) walk(out, child);
  out.end(element);
}

}  // namespace

StandaloneDeclarations StandaloneDeclarations::of(const xmlNode* root) {
  StandaloneDeclarations out;
  if (root != nullptr) walk(out, root);
  return out;
}

void StandaloneDeclarations::start(const xmlNode* element) {
  open_.emplace_back(uses_.size(), order_.size());
  // Reserves the element's number now, since its list is known only at end(), after its
  // descendants have taken later numbers.
  order_.push_back(0);
  if (element->ns != nullptr && !is_xml_namespace(element->ns)) uses_.push_back(element->ns);
  for (const xmlAttr* a = element->properties; a != nullptr; a = a->next)
    if (a->ns != nullptr && !is_xml_namespace(a->ns)) uses_.push_back(a->ns);
}

// Leaves on uses_ the inherited namespaces that the element's subtree uses.
void StandaloneDeclarations::end(const xmlNode* element) {
  const auto [mark, number] = open_.back();
  open_.pop_back();
  const auto uses = std::span(uses_).subspan(mark);
  std::vector<const xmlNs*> kept;
  for (const xmlNs* ns = element->nsDef; ns != nullptr; ns = ns->next) kept.push_back(ns);
  const std::size_t own = kept.size();
  // With uses p, q, q and p declared here, kept becomes p, q with own 1, and only q stays on uses_
  // for the parent.
  for (const xmlNs* ns : uses)
    if (!declared_on(element, ns) && std::find(kept.begin() + own, kept.end(), ns) == kept.end()) kept.push_back(ns);
  uses_.resize(mark);
  uses_.insert(uses_.end(), kept.begin() + own, kept.end());

  scratch_.list.clear();
  for (const xmlNs* ns : kept) scratch_.list.push_back(binding(ns));
  scratch_.own = own;
  order_[number] = intern(scratch_);
}

std::uint32_t StandaloneDeclarations::intern(const Declarations& declarations) {
  if (const auto found = index_.find(declarations); found != index_.end()) return found->second;
  Declarations kept{{}, declarations.own};
  for (const Binding& b : declarations.list)
    kept.list.push_back({*strings_.emplace(b.prefix).first, *strings_.emplace(b.uri).first});
  const auto number = static_cast<std::uint32_t>(interned_.size());
  interned_.push_back(kept);
  index_.emplace(std::move(kept), number);
  return number;
}

}  // namespace korvane_repo::element_c14n
