// The twelve repository operations of the Python repository classes, each a
// self-contained task over the shared store and owned arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "python/repo/inner.hpp"
#include "python/repo/objects.hpp"
#include "repo/query/query.hpp"

namespace korvane_py::repo::operations {

using boost::asio::awaitable;
using inner::SharedInner;
using korvane_repo::error::Result;
using korvane_xml::hash::ContentHash;

// Arguments are taken by value because an awaitable starts running only when it is awaited or
// spawned. By then a caller's temporaries may be gone, while by-value parameters live in the
// coroutine frame until the task ends. Keep this when adding an operation.
awaitable<Result<ContentHash>> import_xml(SharedInner inner, std::string xml);
awaitable<Result<std::string>> export_xml(SharedInner inner, ContentHash hash);
awaitable<Result<ContentHash>> build_tree(SharedInner inner, korvane_repo::repo::PathEntries entries);
// The caller names only the branch and the tree. Neither a parent nor a time can be passed, so
// whatever the commit records for them has to come from the operation.
awaitable<Result<ContentHash>> commit(SharedInner inner, std::string branch, ContentHash tree,
                                      korvane_repo::object::Author author, std::string message);
awaitable<Result<void>> create_branch(SharedInner inner, std::string name, ContentHash target);
awaitable<Result<void>> delete_branch(SharedInner inner, std::string name);
awaitable<Result<korvane_repo::refs::NamedRefs>> list_branches(SharedInner inner);
// The tagger and message have no defaults, so a tag cannot be requested without them, and as with
// commit no time can be given.
awaitable<Result<void>> create_tag(SharedInner inner, std::string name, ContentHash target,
                                   korvane_repo::object::Author tagger, std::string message);
awaitable<Result<korvane_repo::refs::NamedRefs>> list_tags(SharedInner inner);
// The commits only, converted; the walk's hashes are dropped.
awaitable<Result<std::vector<objects::CommitObject>>> log(SharedInner inner, ContentHash from,
                                                          std::optional<std::uint64_t> limit);
// Both sides are plain hashes passed by position, so swapping them compiles without a warning.
awaitable<Result<std::vector<korvane_repo::diff::FileChange>>> diff_trees(SharedInner inner, ContentHash a,
                                                                          ContentHash b);
// Against HEAD, with no namespace bindings.
awaitable<Result<korvane_repo::query::QueryResult>> query(SharedInner inner, std::string xpath,
                                                          korvane_xml::query::QueryMode mode);

}  // namespace korvane_py::repo::operations
