#include "repo/documents/import.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include <libxml/parser.h>

#include "repo/documents/import_collector.hpp"
#include "repo/model/hash.hpp"
#include "repo/runtime/stop.hpp"
#include "xml/c14n.hpp"
#include "xml/libxml.hpp"
#include "xml/libxml_stream.hpp"

namespace korvane_repo::import {

namespace {

using element_c14n::StandaloneDeclarations;
using error::Error;
using error::Result;
using korvane_xml::libxml::view;

constexpr std::string_view kNulByte = "line {}: the document holds a NUL byte";

// The parser would end the document at a NUL byte and drop what follows.
Result<void> refuse_nul(std::string_view text) {
  const std::size_t at = text.find('\0');
  if (at == std::string_view::npos) return {};
  const auto line = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1;
  return std::unexpected(Error::xml_parse(fmt::format(kNulByte, line)));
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

// Appends the node (an element with its whole subtree) and returns its hash;
// depth first without recursion, so that deep nesting needs no stack.
Result<ContentHash> collect(Collector& collector, const xmlNode* top) {
  if (top->type != XML_ELEMENT_NODE) return collector.leaf(top);
  if (auto opened = collector.open(top); !opened) return std::unexpected(std::move(opened.error()));
  const xmlNode* parent = top;
  const xmlNode* node = top->children;
  while (true) {
    if (node == nullptr) {
      auto id = collector.close(parent);
      if (!id || parent == top) return id;
      collector.add_child(*id);
      node = parent->next;
      parent = parent->parent;
    } else if (node->type == XML_ELEMENT_NODE) {
      if (auto opened = collector.open(node); !opened) return std::unexpected(std::move(opened.error()));
      parent = node;
      node = node->children;
    } else {
      auto id = collector.leaf(node);
      if (!id) return id;
      collector.add_child(*id);
      node = node->next;
    }
  }
}

// What the parsed document holds beside its root element and prologue.
Unstored unstored_of(const xmlDoc* doc, const xmlNode* root) {
  return {.doctype = doc->intSubset != nullptr, .after_root = root->next != nullptr};
}

// The objects of the whole parsed tree of a text without NUL bytes: the
// reference walk, whose failures are the ones import reports.
Result<SunkImport> collect_tree(std::string_view text, ObjectSink& sink) {
  auto doc = korvane_xml::libxml::parse_self_contained_document(text, XML_PARSE_NOCDATA);
  if (!doc) return std::unexpected(Error::xml_parse(doc.error().message()));
  xmlNode* root = xmlDocGetRootElement(doc->get());
  if (root == nullptr) return std::unexpected(Error::xml_parse(korvane_xml::libxml::parse_failure_message()));
  normalise_declarations(root);

  sink.expect(count_nodes(doc->get()) + 1);
  Collector collector(doc->get(), sink);
  object::DocumentObject document;
  for (const xmlNode* node = doc->get()->children; node != root; node = node->next) {
    if (node->type != XML_COMMENT_NODE && node->type != XML_PI_NODE) continue;
    auto id = collect(collector, node);
    if (!id) return std::unexpected(std::move(id.error()));
    document.prologue.push_back(*id);
  }
  auto root_id = collect(collector, root);
  if (!root_id) return std::unexpected(std::move(root_id.error()));
  document.root = *root_id;
  auto document_id = hash::object_id(document);
  if (!document_id) return std::unexpected(std::move(document_id.error()));
  collector.append_document(*document_id, std::move(document));
  return SunkImport{*document_id, unstored_of(doc->get(), root)};
}

// One parse of the streamed walk, which sees each element as it is parsed
// and never the whole tree. It leaves to the tree walk every document it does
// not take as the tree walk would: one with a DTD (entities expand into
// copies that pass no element events) and, in the passes below, any failure.
class StreamedPass : public korvane_xml::libxml::ElementEvents {
 protected:
  bool enter(xmlNode* element) {
    if (element->parent == nullptr || element->parent->type != XML_ELEMENT_NODE) {
      if (element->doc->intSubset != nullptr || element->doc->extSubset != nullptr) return false;
      drop_redundant_declarations(element);
      passes_.push_back(place_default_undeclaration(element, false));
      return true;
    }
    drop_redundant_declarations(element);
    passes_.push_back(place_default_undeclaration(element, passes_.back()));
    return true;
  }
  void leave() { passes_.pop_back(); }

 private:
  std::vector<bool> passes_;  // per open element: whether it passes xmlns="" on to its children
};

// First pass: the declarations of every element's standalone text.
class DeclarationsPass final : public StreamedPass {
 public:
  bool started(xmlNode* element) override {
    if (!enter(element)) return false;
    for (const xmlNs* ns = element->nsDef; ns != nullptr; ns = ns->next)
      if (korvane_xml::c14n::refuses_namespace_uri(view(ns->href))) return false;
    declarations_.start(element);
    // What precedes the element under its parent goes when the element ends.
    if (element->parent->type == XML_ELEMENT_NODE)
      for (const xmlNode* before = element->parent->children; before != element; before = before->next) ++nodes_;
    ++nodes_;
    return true;
  }
  bool ended(xmlNode* element) override {
    declarations_.end(element);
    for (const xmlNode* child = element->children; child != nullptr; child = child->next) ++nodes_;
    leave();
    return true;
  }
  StandaloneDeclarations take() { return std::move(declarations_); }
  // The nodes of the document below its root: about the objects it gives.
  std::size_t nodes() const { return nodes_; }

 private:
  StandaloneDeclarations declarations_;
  std::size_t nodes_ = 0;
};

// Second pass: the objects, each node collected once it is complete (a text
// once the next sibling or the parent's end shows that it ends).
class ObjectsPass final : public StreamedPass {
 public:
  ObjectsPass(StandaloneDeclarations declarations, ObjectSink& sink) : collector_(std::move(declarations), sink) {}

  bool started(xmlNode* element) override {
    if (!enter(element)) return false;
    xmlNode* parent = element->parent;
    if (parent->type != XML_ELEMENT_NODE) {
      if (!collect_prologue(parent, element)) return false;
    } else if (!collect_leaves(parent, element)) {
      return false;
    }
    if (!collector_.open(element)) return false;
    done_.push_back(nullptr);
    return true;
  }

  bool ended(xmlNode* element) override {
    if (!collect_leaves(element, nullptr)) return false;
    done_.pop_back();
    auto id = collector_.close(element);
    if (!id) return false;
    leave();
    if (element->parent->type == XML_ELEMENT_NODE) {
      collector_.add_child(*id);
      done_.back() = nullptr;  // the parser frees the element and what precedes it
    } else {
      root_ = *id;
    }
    return true;
  }

  // The Document's hash, once it went to the sink after every other object.
  std::optional<ContentHash> finish() {
    if (!root_) return std::nullopt;
    object::DocumentObject document{*root_, std::move(prologue_)};
    auto document_id = hash::object_id(document);
    if (!document_id) return std::nullopt;
    collector_.append_document(*document_id, std::move(document));
    return *document_id;
  }

 private:
  bool collect_prologue(const xmlNode* doc, const xmlNode* root) {
    for (const xmlNode* node = doc->children; node != root; node = node->next) {
      if (node->type != XML_COMMENT_NODE && node->type != XML_PI_NODE) continue;
      auto id = collector_.leaf(node);
      if (!id) return false;
      prologue_.push_back(*id);
    }
    return true;
  }

  // The children of `parent` not collected yet, up to `end` (exclusive).
  bool collect_leaves(const xmlNode* parent, const xmlNode* end) {
    const xmlNode* from = done_.back() != nullptr ? done_.back()->next : parent->children;
    for (const xmlNode* node = from; node != end; node = node->next) {
      auto id = collector_.leaf(node);
      if (!id) return false;
      collector_.add_child(*id);
      done_.back() = node;
    }
    return true;
  }

  Collector collector_;
  std::vector<const xmlNode*> done_;  // per open element: its last child collected and still in the tree
  std::vector<ContentHash> prologue_;
  std::optional<ContentHash> root_;
};

// The objects of the document from two streamed parses (declarations, then
// objects), so that no whole tree is ever built; nothing when the document is
// left to the tree walk.
std::optional<SunkImport> collect_streamed(std::string_view text, ObjectSink& sink) {
  DeclarationsPass declarations;
  if (!korvane_xml::libxml::parse_self_contained_streaming(text, XML_PARSE_NOCDATA, declarations)) return std::nullopt;
  sink.expect(declarations.nodes() + 1);
  ObjectsPass objects(declarations.take(), sink);
  auto doc = korvane_xml::libxml::parse_self_contained_streaming(text, XML_PARSE_NOCDATA, objects);
  if (!doc) return std::nullopt;
  auto document = objects.finish();
  if (!document) return std::nullopt;
  return SunkImport{*document, unstored_of(doc->get(), xmlDocGetRootElement(doc->get()))};
}

// Every object of the document to `sink`, with what the document holds that
// they do not store.
Result<SunkImport> collect_into(std::string_view text, ObjectSink& sink) {
  if (auto refused = refuse_nul(text); !refused) return std::unexpected(std::move(refused.error()));
  if (auto streamed = collect_streamed(text, sink)) return std::move(*streamed);
  sink.restart();
  if (stop::requested()) return std::unexpected(stop::stopped());
  return collect_tree(text, sink);
}

// The objects of collect_objects, as pairs ready for Transaction::put_all.
Result<PreparedImport> collect_pairs(std::string_view text, bool collapse_repeats) {
  CollectingSink sink(collapse_repeats);
  auto sunk = collect_into(text, sink);
  if (!sunk) return std::unexpected(std::move(sunk.error()));
  return PreparedImport{sink.objects(), sunk->unstored};
}

}  // namespace

namespace {

Result<std::vector<CollectedObject>> unpaired(Result<PreparedImport> prepared) {
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  std::vector<CollectedObject> out;
  out.reserve(prepared->objects.size());
  for (auto& [hash, object] : prepared->objects) out.push_back({hash, std::move(object)});
  return out;
}

}  // namespace

Result<std::vector<CollectedObject>> collect_objects(std::string_view text) { return unpaired(collect_pairs(text, false)); }

Result<std::vector<CollectedObject>> collect_objects_from_tree(std::string_view text) {
  if (auto refused = refuse_nul(text); !refused) return std::unexpected(std::move(refused.error()));
  CollectingSink sink(false);
  auto sunk = collect_tree(text, sink);
  if (!sunk) return std::unexpected(std::move(sunk.error()));
  return unpaired(PreparedImport{sink.objects(), sunk->unstored});
}

Result<PreparedImport> prepare_import(std::string_view text) { return collect_pairs(text, true); }

Result<SunkImport> prepare_import_into(std::string_view text, ObjectSink& sink) { return collect_into(text, sink); }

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
