// Revspecs: the texts that name a revision, and following a hash through tags
// and commits to its tree or first document. Reads only.
//
// Forms, tried in this order, the first match deciding: 64 hex digits (the
// hash itself, no store read); "HEAD"; a name longer than four bytes that
// begins "refs/" (that ref); anything else, a branch name, then a tag name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "repo/model/object.hpp"
#include "repo/store/store.hpp"

namespace korvane_repo::query {

using boost::asio::awaitable;
using error::Result;
using korvane_xml::hash::ContentHash;

// The hash spelled by exactly 64 hexadecimal digits of either case, else none.
std::optional<ContentHash> try_parse_hash(std::string_view text);

// The hash the revspec names; not checked to exist. Fails with Ref: "HEAD not
// set", "ref not found: {revspec}", "cannot resolve revspec: {revspec}".
awaitable<Result<ContentHash>> resolve_revspec(const store::RefStore& refs, std::string revspec);

// The tree of the revision at `hash`: a tree itself, a commit's tree field
// (not read), or what a chain of tags leads to. Fails with NotFound for a
// missing object and InvalidObject for any other kind or a tag chain that loops.
awaitable<Result<ContentHash>> follow_to_tree(const store::ObjectStore& objects, ContentHash hash);

// A document of the revision at `hash`: a document itself, a tree's first
// entry, or through commits and tags. Fails as follow_to_tree, and with
// InvalidObject "empty tree has no documents".
awaitable<Result<ContentHash>> follow_to_document(const store::ObjectStore& objects, ContentHash hash);

// The tree stored under `hash`. Fails with NotFound when nothing is stored
// there and InvalidObject "expected Tree object" for another kind.
awaitable<Result<object::TreeObject>> read_tree(const store::ObjectStore& objects, ContentHash hash);

// resolve_revspec, follow_to_tree, then the tree itself ("expected Tree
// object" when the hash names another kind).
awaitable<Result<std::pair<ContentHash, object::TreeObject>>> resolve_to_tree(const store::ObjectStore& objects,
                                                                              const store::RefStore& refs,
                                                                              std::string revspec);

// resolve_revspec, then follow_to_document.
awaitable<Result<ContentHash>> resolve_to_document(const store::ObjectStore& objects, const store::RefStore& refs,
                                                   std::string revspec);

}  // namespace korvane_repo::query
