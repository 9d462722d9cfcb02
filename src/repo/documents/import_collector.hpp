// The objects of one parsed document, built from its nodes as one walk meets
// them in document order, each with its identity.
#pragma once

#include <cstddef>
#include <unordered_map>
#include <vector>

#include <libxml/tree.h>

#include "repo/documents/import.hpp"
#include "repo/model/element_c14n.hpp"
#include "repo/model/error.hpp"
#include "repo/model/object.hpp"
#include "repo/store/store.hpp"

namespace korvane_repo::import {

using korvane_xml::hash::ContentHash;

// Drops the element's namespace declarations that repeat the binding in scope
// at its parent (xmlns="": no default namespace in scope) and points the
// names in its subtree that used them at that binding: such a declaration is
// carried by no object and shown in no identity, as export writes none.
void drop_redundant_declarations(xmlNode* element);

// Moves each xmlns="" off elements with prefixed names (whose identity cannot
// show it) onto their child elements that do not declare a default namespace
// themselves, down to the unprefixed elements it concerns, where export also
// writes it. For one element as it starts, `inherited` telling whether its
// parent passed one on; returns whether it passes one on to its children.
bool place_default_undeclaration(xmlNode* element, bool inherited);

// Both of the above for a whole tree, top down.
void normalise_declarations(xmlNode* root);

// Objects kept in the order they come. With `collapse_repeats`, an object met
// again keeps its first place and takes the later value, as repeated puts in
// one transaction do.
class CollectingSink final : public ObjectSink {
 public:
  explicit CollectingSink(bool collapse_repeats) : collapse_repeats_(collapse_repeats) {}

  void expect(std::size_t objects) override { objects_.reserve(objects); }
  void take(const ContentHash& hash, object::Object object) override;
  void restart() override;
  std::vector<store::HashedObject> objects() { return std::move(objects_); }

 private:
  bool collapse_repeats_;
  std::vector<store::HashedObject> objects_;
  std::unordered_map<ContentHash, std::size_t> places_;  // hash -> its place in objects_
};

// Makes the objects of a document and hands each to a sink once finished
// (post-order).
class Collector {
 public:
  // Hashing with the declarations of a parsed tree.
  Collector(const xmlDoc* doc, ObjectSink& sink);
  // Hashing with declarations gathered beforehand from the same walk.
  Collector(element_c14n::StandaloneDeclarations declarations, ObjectSink& sink);

  // A node that is not an element: text, comment or processing instruction.
  error::Result<ContentHash> leaf(const xmlNode* node);
  // An element's start. Fails for an element in the namespace of the object
  // forms (its identity could be that of a stored document or tree).
  error::Result<void> open(const xmlNode* element);
  // A finished child of the element opened last.
  void add_child(const ContentHash& id) { children_.push_back(id); }
  // The element opened last, finished with all its children.
  error::Result<ContentHash> close(const xmlNode* element);

  void append_document(ContentHash hash, object::DocumentObject document) { append(hash, std::move(document)); }

 private:
  ContentHash append(ContentHash hash, object::Object object);
  void fill_names(const xmlNode* node, object::ElementObject& element) const;

  element_c14n::ElementHasher hasher_;
  ObjectSink& sink_;
  std::vector<ContentHash> children_;  // the open elements' children so far, one after the other
  std::vector<std::size_t> open_;      // per open element: where its children begin in children_
};

}  // namespace korvane_repo::import
