/*
 * Cleans the namespace declarations of libxml2 elements, then turns nodes into hashed objects and
 * hands them to a sink. The cleaning edits the tree in place and has to reach an element before a
 * Collector opens it, either for the whole tree or element by element during a streamed parse. The
 * Collector is then driven by its caller: open, then a leaf or a nested open and close for each
 * child, then close. Neither leaf nor close records its result under a parent; the caller passes
 * the returned hash to add_child, which lets comments before the root go elsewhere.
 */
#include "repo/documents/import_collector.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "repo/model/hash.hpp"
#include "repo/runtime/stop.hpp"
#include "xml/libxml.hpp"

namespace korvane_repo::import {

namespace {

using element_c14n::Binding;
using error::Error;
using error::Result;
using korvane_xml::libxml::view;

constexpr std::string_view kUnexpandedEntity = "entity reference is not expanded: {}";
constexpr std::string_view kUnsupportedNode = "unsupported node type {}";
constexpr std::string_view kReservedNamespace =
    "line {}: element {} is in the namespace {} of the object forms, which cannot be imported";

std::optional<std::string> non_empty(const xmlChar* text) {
  if (text == nullptr || *text == 0) return std::nullopt;
  return std::string(view(text));
}

// What a name uses: the (prefix, URI) it is written with; nothing for no namespace.
std::optional<Binding> used_binding(const xmlNs* ns) {
  // An empty URI counts as no namespace, just like a missing one.
  if (ns == nullptr || ns->href == nullptr || *ns->href == 0) return std::nullopt;
  return Binding{view(ns->prefix), view(ns->href)};
}

// The undeclaration of the default namespace (xmlns="") that an element with a
// prefixed name carries, unlinked; null when it carries none.
xmlNs* unlink_default_undeclaration(xmlNode* element) {
  // An element whose name has no prefix, or no namespace at all, keeps its xmlns="", since the
  // declaration concerns its own name.
  if (element->ns == nullptr || element->ns->prefix == nullptr) return nullptr;
  for (xmlNs** link = &element->nsDef; *link != nullptr; link = &(*link)->next) {
    xmlNs* ns = *link;
    if (ns->prefix != nullptr || (ns->href != nullptr && *ns->href != 0)) continue;
    *link = ns->next;
    ns->next = nullptr;
    return ns;
  }
  return nullptr;
}

// The declaration that binds `prefix` where the element's parent stands, or null.
xmlNs* in_scope_at_parent(const xmlNode* element, const xmlChar* prefix) {
  xmlNode* parent = element->parent;
  // The root's parent is the document node, so nothing is in scope there.
  if (parent == nullptr || parent->type != XML_ELEMENT_NODE) return nullptr;
  return xmlSearchNs(parent->doc, parent, prefix);
}

bool is_redundant(const xmlNode* element, const xmlNs* ns) {
  if (view(ns->prefix) == "xml") return false;
  const xmlNs* outer = in_scope_at_parent(element, ns->prefix);
  // With nothing in scope, only xmlns="" says nothing new. With p bound to urn:1 at the parent, a
  // repeated p="urn:1" is redundant, while p="urn:2" rebinds the prefix and stays.
  if (outer == nullptr) return ns->prefix == nullptr && view(ns->href).empty();
  return view(outer->href) == view(ns->href);
}

// Points every name in the subtree of `top` that uses `from` at `to`.
void repoint(xmlNode* top, const xmlNs* from, xmlNs* to) {
  // libxml2 names share a pointer to their declaration, so the match is by pointer and not by URI.
  // `to` may be null, which leaves the names in no namespace. The explicit stack keeps deep
  // nesting off the call stack.
  std::vector<xmlNode*> stack = {top};
  while (!stack.empty()) {
    xmlNode* node = stack.back();
    stack.pop_back();
    if (node->ns == from) node->ns = to;
    for (xmlAttr* a = node->properties; a != nullptr; a = a->next)
      if (a->ns == from) a->ns = to;
    for (xmlNode* child = node->children; child != nullptr; child = child->next)
      if (child->type == XML_ELEMENT_NODE) stack.push_back(child);
  }
}

}  // namespace

void drop_redundant_declarations(xmlNode* element) {
  // `link` advances only past a declaration that is kept; after a removal it already leads to the
  // next one.
  for (xmlNs** link = &element->nsDef; *link != nullptr;) {
    xmlNs* ns = *link;
    if (!is_redundant(element, ns)) {
      link = &ns->next;
      continue;
    }
    *link = ns->next;
    ns->next = nullptr;
    // This has to come before the free: names in the subtree may still point at `ns` and would
    // dangle.
    repoint(element, ns, in_scope_at_parent(element, ns->prefix));
    xmlFreeNs(ns);
  }
}

bool place_default_undeclaration(xmlNode* element, bool inherited) {
  // xmlNewNs adds nothing when the element still declares a default namespace, so no second one
  // can appear. On an unprefixed element the new declaration stays; on a prefixed one it is
  // unlinked again just below and passed further down.
  if (inherited) xmlNewNs(element, korvane_xml::libxml::chars(""), nullptr);
  xmlNs* undeclaration = unlink_default_undeclaration(element);
  if (undeclaration == nullptr) return false;
  xmlFreeNs(undeclaration);
  return true;
}

void normalise_declarations(xmlNode* root) {
  // A parent is finished before its children are pushed, because both steps depend on what is left
  // in scope above the element. The order among siblings does not matter.
  std::vector<std::pair<xmlNode*, bool>> stack = {{root, false}};
  while (!stack.empty()) {
    const auto [element, inherited] = stack.back();
    stack.pop_back();
    drop_redundant_declarations(element);
    const bool passes = place_default_undeclaration(element, inherited);
    for (xmlNode* child = element->children; child != nullptr; child = child->next)
      if (child->type == XML_ELEMENT_NODE) stack.emplace_back(child, passes);
  }
}

void CollectingSink::take(const ContentHash& hash, object::Object object) {
  if (collapse_repeats_) {
    // The size before insertion is the index a new object will get. For A, B, A the places are 0
    // and 1, and the second A overwrites the value at 0.
    const auto [place, fresh] = places_.try_emplace(hash, objects_.size());
    if (!fresh) {
      objects_[place->second].second = std::move(object);
      return;
    }
  }
  objects_.emplace_back(hash, std::move(object));
}

void CollectingSink::restart() {
  objects_.clear();
  // Places left over from the first walk would index into the emptied list.
  places_.clear();
}

Collector::Collector(const xmlDoc* doc, ObjectSink& sink) : hasher_(doc), sink_(sink) {}

Collector::Collector(element_c14n::StandaloneDeclarations declarations, ObjectSink& sink)
    : hasher_(std::move(declarations)), sink_(sink) {}

Result<ContentHash> Collector::leaf(const xmlNode* node) {
  // Checked for every node, so a stop request ends the walk of a large document early.
  if (auto go_on = stop::check(); !go_on) return std::unexpected(std::move(go_on.error()));
  hasher_.content(node);
  switch (node->type) {
    case XML_TEXT_NODE:
    // CDATA gives the same object and hash as plain text with the same content.
    case XML_CDATA_SECTION_NODE: {
      std::string content(view(node->content));
      const ContentHash id = hash::hash_text(content);
      return append(id, object::TextObject{std::move(content)});
    }
    case XML_COMMENT_NODE: {
      std::string content(view(node->content));
      const ContentHash id = hash::hash_comment(content);
      return append(id, object::CommentObject{std::move(content)});
    }
    case XML_PI_NODE: {
      object::PIObject pi{std::string(view(node->name)), std::nullopt};
      // Absent data stays nullopt, distinct from data that is present but empty.
      if (node->content != nullptr) pi.data = std::string(view(node->content));
      const ContentHash id = hash::hash_pi(pi.target, pi.data);
      return append(id, std::move(pi));
    }
    case XML_ENTITY_REF_NODE:
      return std::unexpected(Error::xml_parse(fmt::format(kUnexpandedEntity, view(node->name))));
    default:
      return std::unexpected(Error::xml_parse(fmt::format(kUnsupportedNode, static_cast<int>(node->type))));
  }
}

Result<void> Collector::open(const xmlNode* element) {
  if (auto go_on = stop::check(); !go_on) return go_on;
  // Tested by URI, so the prefix makes no difference, and before any state changes, so a refused
  // element leaves no entry in open_.
  if (element->ns != nullptr && view(element->ns->href) == object::kRepositoryNamespace)
    return std::unexpected(Error::xml_parse(
        fmt::format(kReservedNamespace, xmlGetLineNo(element), view(element->name), object::kRepositoryNamespace)));
  hasher_.open(element);
  // With two finished siblings in children_, a new element records 2; if it then gains three
  // children, they sit at 2 to 4, and close takes those and shrinks the list back to 2.
  open_.push_back(children_.size());
  return {};
}

Result<ContentHash> Collector::close(const xmlNode* element) {
  object::ElementObject object;
  // A first child whose ancestors have no finished children also starts at 0. Taking the whole
  // list is right there too, since everything in it belongs to this element.
  if (open_.back() == 0) {
    object.children = std::exchange(children_, {});  // the outermost element: no copy of a long list
  } else {
    object.children.assign(children_.begin() + static_cast<std::ptrdiff_t>(open_.back()), children_.end());
    children_.resize(open_.back());
  }
  open_.pop_back();
  auto hashes = hasher_.close(element);
  if (!hashes) return std::unexpected(std::move(hashes.error()));
  object.inclusive_hash = hashes->inclusive;
  // Has to follow hasher_.close, as it reads the declarations of the element just closed.
  fill_names(element, object);
  // The exclusive hash is the object's identity; the inclusive one is only stored inside it.
  return append(hashes->exclusive, std::move(object));
}

ContentHash Collector::append(ContentHash hash, object::Object object) {
  sink_.take(hash, std::move(object));
  return hash;
}

// Names as written: the prefix an element or attribute was written with is
// the one recorded. A declaration of the standalone text is extra when
// neither the name nor an attribute uses its (prefix, URI) pair; a default
// namespace declaration counts too, except one of no namespace, which the
// identity does not cover at the top of the standalone text.
void Collector::fill_names(const xmlNode* node, object::ElementObject& element) const {
  std::vector<Binding> used;
  element.local_name = view(node->name);
  if (const auto binding = used_binding(node->ns)) {
    element.namespace_uri = std::string(binding->uri);
    element.namespace_prefix = non_empty(node->ns->prefix);
    used.push_back(*binding);
  }
  for (const xmlAttr* a = node->properties; a != nullptr; a = a->next) {
    object::Attribute attribute{std::string(view(a->name)), std::nullopt, std::nullopt,
                                element_c14n::attribute_value(a)};
    if (const auto binding = used_binding(a->ns)) {
      attribute.namespace_uri = std::string(binding->uri);
      attribute.namespace_prefix = non_empty(a->ns->prefix);
      used.push_back(*binding);
    }
    element.attributes.push_back(std::move(attribute));
  }
  for (const Binding& declared : hasher_.closed_declarations()) {
    // For an element p:a in urn:1, a declaration of q for urn:1 is still extra, because the prefix
    // differs.
    if (declared.uri.empty() || std::find(used.begin(), used.end(), declared) != used.end()) continue;
    element.extra_namespaces.emplace_back(declared.prefix, declared.uri);
  }
}

}  // namespace korvane_repo::import
