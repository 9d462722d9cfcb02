#include "repo/import.hpp"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>
#include <libxml/parser.h>

#include "repo/element_c14n.hpp"
#include "repo/hash.hpp"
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
  if (ns == nullptr || ns->href == nullptr || *ns->href == 0) return std::nullopt;
  return Binding{view(ns->prefix), view(ns->href)};
}

// The nodes of the document: an upper bound of the objects it gives.
std::size_t count_nodes(const xmlDoc* doc) {
  std::size_t count = 0;
  std::vector<const xmlNode*> stack = {doc->children};
  while (!stack.empty()) {
    const xmlNode* node = stack.back();
    stack.pop_back();
    for (; node != nullptr; node = node->next) {
      ++count;
      if (node->type == XML_ELEMENT_NODE) stack.push_back(node->children);
    }
  }
  return count;
}

// The undeclaration of the default namespace (xmlns="") that an element with a
// prefixed name carries, unlinked; null when it carries none.
xmlNs* unlink_default_undeclaration(xmlNode* element) {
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

// Moves each xmlns="" off elements with prefixed names (whose identity cannot
// show it) onto their child elements that do not declare a default namespace
// themselves, down to the unprefixed elements it concerns, where export also
// writes it. Names keep their namespaces: an unprefixed element in no
// namespace has no namespace pointer to lose.
void place_default_undeclarations(xmlNode* root) {
  std::vector<xmlNode*> stack = {root};
  while (!stack.empty()) {
    xmlNode* element = stack.back();
    stack.pop_back();
    xmlNs* undeclaration = unlink_default_undeclaration(element);
    for (xmlNode* child = element->children; child != nullptr; child = child->next) {
      if (child->type != XML_ELEMENT_NODE) continue;
      if (undeclaration != nullptr) xmlNewNs(child, korvane_xml::libxml::chars(""), nullptr);
      stack.push_back(child);
    }
    if (undeclaration != nullptr) xmlFreeNs(undeclaration);
  }
}

class Collector {
 public:
  // With `collapse_repeats`, an object met again keeps its first place and
  // takes the later value, as repeated puts in one transaction do.
  Collector(const xmlDoc* doc, bool collapse_repeats) : hasher_(doc), collapse_repeats_(collapse_repeats) {
    objects_.reserve(count_nodes(doc) + 1);
  }

  // Appends the node (an element with its whole subtree) and returns its hash.
  Result<ContentHash> collect(const xmlNode* node) {
    switch (node->type) {
      case XML_TEXT_NODE:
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
        if (node->content != nullptr) pi.data = std::string(view(node->content));
        const ContentHash id = hash::hash_pi(pi.target, pi.data);
        return append(id, std::move(pi));
      }
      case XML_ELEMENT_NODE:
        return collect_element(node);
      case XML_ENTITY_REF_NODE:
        return std::unexpected(Error::xml_parse(fmt::format(kUnexpandedEntity, view(node->name))));
      default:
        return std::unexpected(Error::xml_parse(fmt::format(kUnsupportedNode, static_cast<int>(node->type))));
    }
  }

  std::vector<store::HashedObject> take() { return std::move(objects_); }
  void append_document(ContentHash hash, object::DocumentObject document) { append(hash, std::move(document)); }

 private:
  ContentHash append(ContentHash hash, object::Object object) {
    if (collapse_repeats_) {
      const auto [place, fresh] = places_.try_emplace(hash, objects_.size());
      if (!fresh) {
        objects_[place->second].second = std::move(object);
        return hash;
      }
    }
    objects_.emplace_back(hash, std::move(object));
    return hash;
  }

  Result<ContentHash> collect_element(const xmlNode* node) {
    if (node->ns != nullptr && view(node->ns->href) == object::kRepositoryNamespace)
      return std::unexpected(Error::xml_parse(
          fmt::format(kReservedNamespace, xmlGetLineNo(node), view(node->name), object::kRepositoryNamespace)));
    object::ElementObject element;
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
      auto id = collect(child);
      if (!id) return id;
      element.children.push_back(*id);
    }
    auto hashes = hasher_.hash(node);
    if (!hashes) return std::unexpected(std::move(hashes.error()));
    element.inclusive_hash = hashes->inclusive;
    fill_names(node, element);
    return append(hashes->exclusive, std::move(element));
  }

  // Names as written: the prefix an element or attribute was written with is
  // the one recorded. A declaration of the standalone text is extra when
  // neither the name nor an attribute uses its (prefix, URI) pair; a default
  // namespace declaration counts too, except one of no namespace, which the
  // identity does not cover at the top of the standalone text.
  void fill_names(const xmlNode* node, object::ElementObject& element) {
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
    for (const Binding& declared : hasher_.standalone_declarations(node)) {
      if (declared.uri.empty() || std::find(used.begin(), used.end(), declared) != used.end()) continue;
      element.extra_namespaces.emplace_back(declared.prefix, declared.uri);
    }
  }

  element_c14n::ElementHasher hasher_;
  bool collapse_repeats_;
  std::vector<store::HashedObject> objects_;
  std::unordered_map<ContentHash, std::size_t> places_;  // hash -> its place in objects_
};

// The objects of collect_objects, as pairs ready for Transaction::put_all.
Result<std::vector<store::HashedObject>> collect_pairs(std::string_view text, bool collapse_repeats) {
  auto doc = korvane_xml::libxml::parse_self_contained_document(text, XML_PARSE_NOCDATA);
  if (!doc) return std::unexpected(Error::xml_parse(doc.error().message()));
  xmlNode* root = xmlDocGetRootElement(doc->get());
  if (root == nullptr) return std::unexpected(Error::xml_parse(korvane_xml::libxml::parse_failure_message()));
  place_default_undeclarations(root);

  Collector collector(doc->get(), collapse_repeats);
  object::DocumentObject document;
  for (const xmlNode* node = doc->get()->children; node != root; node = node->next) {
    if (node->type != XML_COMMENT_NODE && node->type != XML_PI_NODE) continue;
    auto id = collector.collect(node);
    if (!id) return std::unexpected(std::move(id.error()));
    document.prologue.push_back(*id);
  }
  auto root_id = collector.collect(root);
  if (!root_id) return std::unexpected(std::move(root_id.error()));
  document.root = *root_id;
  auto document_id = hash::object_id(document);
  if (!document_id) return std::unexpected(std::move(document_id.error()));
  collector.append_document(*document_id, std::move(document));
  return collector.take();
}

}  // namespace

Result<std::vector<CollectedObject>> collect_objects(std::string_view text) {
  auto pairs = collect_pairs(text, false);
  if (!pairs) return std::unexpected(std::move(pairs.error()));
  std::vector<CollectedObject> out;
  out.reserve(pairs->size());
  for (auto& [hash, object] : *pairs) out.push_back({hash, std::move(object)});
  return out;
}

Result<PreparedImport> prepare_import(std::string_view text) {
  auto pairs = collect_pairs(text, true);
  if (!pairs) return std::unexpected(std::move(pairs.error()));
  return PreparedImport{std::move(*pairs)};
}

boost::asio::awaitable<Result<ContentHash>> write_import(const store::ObjectStore& store, PreparedImport prepared) {
  const ContentHash document = prepared.document();
  auto transaction = co_await store.transaction();
  if (!transaction) co_return std::unexpected(std::move(transaction.error()));
  auto put = co_await (*transaction)->put_all(std::move(prepared.objects));
  if (!put) co_return std::unexpected(std::move(put.error()));
  auto committed = co_await (*transaction)->commit();
  if (!committed) co_return std::unexpected(std::move(committed.error()));
  co_return document;
}

boost::asio::awaitable<Result<ContentHash>> import_xml(const store::ObjectStore& store, std::string text) {
  auto prepared = prepare_import(text);
  if (!prepared) co_return std::unexpected(std::move(prepared.error()));
  co_return co_await write_import(store, std::move(*prepared));
}

}  // namespace korvane_repo::import
