// The libxml2 tree of a stored element, built straight from its objects.
#pragma once

#include <optional>

#include "repo/documents/export.hpp"
#include "repo/model/error.hpp"
#include "repo/query/tree_arena.hpp"
#include "xml/libxml.hpp"

namespace korvane_repo::query {

// A document made by build_tree. Its nodes live in memory of their own, so
// the tree is for reading only: nodes may not be freed, moved to another
// document or changed through libxml2.
class BuiltTree {
 public:
  // Takes a document whose nodes live in `arena`.
  BuiltTree(TreeArena arena, korvane_xml::libxml::DocPtr doc) : arena_(std::move(arena)), doc_(std::move(doc)) {}
  BuiltTree(BuiltTree&&) noexcept = default;
  BuiltTree& operator=(BuiltTree&&) noexcept = delete;
  ~BuiltTree();

  xmlDoc* get() const { return doc_.get(); }

 private:
  TreeArena arena_;
  korvane_xml::libxml::DocPtr doc_;  // freed before the arena, without its nodes
};

// The document that parsing build_xml_from_lookup's text of `top` gives,
// built without the text. Fails as build_xml_from_lookup. Empty when the
// parse of that text could come out otherwise than the objects say (names,
// characters or sizes the parser refuses, rewrites or bounds); the caller
// then parses the text.
error::Result<std::optional<BuiltTree>> build_tree(const export_::ObjectLookup& lookup,
                                                   const export_::ContentHash& top);

}  // namespace korvane_repo::query
