// The repository facade: stores trees, records commits and tags, moves
// branches, over one store that offers both objects and refs. It keeps no
// state but its store; callers serialise commits to one branch.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "repo/documents/diff.hpp"
#include "repo/documents/import.hpp"
#include "repo/model/object.hpp"
#include "repo/query/query.hpp"
#include "repo/store/refs.hpp"
#include "repo/store/store.hpp"
#include "repo/transfer/graph.hpp"
#include "repo/transfer/sync.hpp"
#include "repo/transfer/verify.hpp"

namespace korvane_repo::repo {

using boost::asio::awaitable;
using error::Result;
using korvane_xml::hash::ContentHash;

// (path, document hash) pairs of a tree to be built.
using PathEntries = std::vector<std::pair<std::string, ContentHash>>;

// Fails with InvalidObject, naming the field, when the message or a name or
// e-mail is not UTF-8 or holds a character that an XML 1.0 object form cannot
// carry; line breaks are allowed in the message only.
Result<void> check_storable(const object::Author& person, std::string_view message);

// The facade's operations over the two halves of one store.
namespace ops {
awaitable<Result<ContentHash>> build_tree(const store::ObjectStore& objects, PathEntries entries);
awaitable<Result<ContentHash>> commit(const store::ObjectStore& objects, const store::RefStore& refs,
                                      std::string branch, ContentHash tree, object::Author author,
                                      std::string message);
awaitable<Result<ContentHash>> commit_onto(const store::ObjectStore& objects, const store::RefStore& refs,
                                           std::string branch, std::optional<ContentHash> tip, ContentHash tree,
                                           object::Author author, std::string message);
awaitable<Result<void>> create_tag(const store::ObjectStore& objects, const store::RefStore& refs, std::string name,
                                   ContentHash target, object::Author tagger, std::string message);
awaitable<Result<void>> create_branch(const store::RefStore& refs, std::string name, ContentHash target);
awaitable<Result<void>> delete_branch(const store::RefStore& refs, std::string name);
awaitable<Result<std::vector<diff::FileChange>>> diff_trees(const store::ObjectStore& objects, ContentHash a,
                                                            ContentHash b);
awaitable<Result<std::string>> export_xml(const store::ObjectStore& objects, ContentHash document);
awaitable<Result<std::pair<ContentHash, object::TreeObject>>> resolve_to_tree(const store::ObjectStore& objects,
                                                                              const store::RefStore& refs,
                                                                              std::string revspec);
awaitable<Result<object::TreeObject>> read_tree(const store::ObjectStore& objects, ContentHash tree);
awaitable<Result<sync::SyncReport>> push_refs(const store::ObjectStore& objects, const store::RefStore& refs,
                                           const store::ObjectStore& to_objects, const store::RefStore& to_refs,
                                           std::string prefix, const sync::RefConflict& rule);
// `checked` receives the texts the check of the objects received wrote and
// found right (verify::VerifyingObjectStore).
awaitable<Result<sync::SyncReport>> pull_refs(const store::ObjectStore& objects, const store::RefStore& refs,
                                           const store::ObjectStore& from_objects, const store::RefStore& from_refs,
                                           std::string prefix, const sync::RefConflict& rule,
                                           verify::CheckedText checked = {});
}  // namespace ops

template <typename Store>
  requires std::derived_from<Store, store::ObjectStore> && std::derived_from<Store, store::RefStore>
class Repo {
 public:
  // Takes the store; reads and writes nothing.
  explicit Repo(Store store) : store_(std::move(store)) {}

  // For import, export, history and queries, which run on the store itself.
  const Store& store() const { return store_; }

  // Stores the tree of the entries sorted by path (repeats kept) and returns
  // its id. Documents are not checked.
  awaitable<Result<ContentHash>> build_tree(PathEntries entries) const {
    return ops::build_tree(store_, std::move(entries));
  }

  // Stores a commit of `tree` whose parent is the branch's tip (none for a new
  // branch), stamped now, then moves the branch and HEAD to it. Returns its id.
  // Texts are checked with check_storable before anything is written. Fails
  // with Ref "branch '{}' moved during commit; try again", refs untouched,
  // when another writer moves the branch meanwhile.
  awaitable<Result<ContentHash>> commit(std::string branch, ContentHash tree, object::Author author,
                                        std::string message) const {
    return ops::commit(store_, store_, std::move(branch), tree, std::move(author), std::move(message));
  }

  // As commit, onto `tip`: the branch's tip that the caller built the tree on
  // (none for a new branch); fails as above when the branch no longer names it.
  awaitable<Result<ContentHash>> commit_onto(std::string branch, std::optional<ContentHash> tip, ContentHash tree,
                                             object::Author author, std::string message) const {
    return ops::commit_onto(store_, store_, std::move(branch), tip, tree, std::move(author), std::move(message));
  }

  // Stores a tag object of `target` stamped now and points the tag ref at it
  // (not at the target), replacing any tag of that name. Texts are checked as
  // for commit.
  awaitable<Result<void>> create_tag(std::string name, ContentHash target, object::Author tagger,
                                     std::string message) const {
    return ops::create_tag(store_, store_, std::move(name), target, std::move(tagger), std::move(message));
  }

  // Sets the branch ref to `target`, unchecked, replacing any branch of that name.
  awaitable<Result<void>> create_branch(std::string name, ContentHash target) const {
    return ops::create_branch(store_, std::move(name), target);
  }

  // Removes the branch ref; an absent branch is no error. HEAD is left alone.
  awaitable<Result<void>> delete_branch(std::string name) const {
    return ops::delete_branch(store_, std::move(name));
  }

  // (name, hash) of every branch or tag, in the store's listing order.
  awaitable<Result<refs::NamedRefs>> list_branches() const { return refs::list_branches(store_); }
  awaitable<Result<refs::NamedRefs>> list_tags() const { return refs::list_tags(store_); }

  // The changes from tree `a` to tree `b`. Fails with NotFound for a missing
  // hash (a first) and, once both are read, InvalidObject "expected Tree
  // object" when either is another kind.
  awaitable<Result<std::vector<diff::FileChange>>> diff_trees(ContentHash a, ContentHash b) const {
    return ops::diff_trees(store_, a, b);
  }

  // Imports the document `text` in one transaction and returns its hash (as
  // import::import_xml).
  awaitable<Result<ContentHash>> import_xml(std::string text) const { return import::import_xml(store_, std::move(text)); }

  // Writes a document that import::prepare_import (which touches no store and
  // may run on any thread) made ready; import_xml is the two in one.
  awaitable<Result<ContentHash>> write_import(import::PreparedImport prepared) const {
    return import::write_import(store_, std::move(prepared));
  }

  // The XML text of a stored document (as export_::export_xml).
  awaitable<Result<std::string>> export_xml(ContentHash document) const { return ops::export_xml(store_, document); }

  // The object stored under `hash`, none when there is none.
  awaitable<Result<std::optional<object::Object>>> get_object(ContentHash hash) const { return store_.get(hash); }

  // The branch's tip, none when the branch does not exist.
  awaitable<Result<std::optional<ContentHash>>> branch_tip(std::string name) const {
    return refs::get_branch(store_, std::move(name));
  }

  // The commits reachable from `start`, breadth-first, at most `limit` (as
  // graph::walk_history).
  awaitable<Result<std::vector<graph::HistoryEntry>>> history(ContentHash start,
                                                              std::optional<std::uint64_t> limit) const {
    return graph::walk_history(store_, start, limit);
  }

  // The revision a revspec names, followed to its tree: (tree hash, tree).
  awaitable<Result<std::pair<ContentHash, object::TreeObject>>> resolve_to_tree(std::string revspec) const {
    return ops::resolve_to_tree(store_, store_, std::move(revspec));
  }

  // The tree stored under `tree`; NotFound without one, InvalidObject for another kind.
  awaitable<Result<object::TreeObject>> read_tree(ContentHash tree) const { return ops::read_tree(store_, tree); }

  // One result per document of the revision's tree, optionally only the
  // entries whose path contains one of `files` (as query::query_by_document).
  awaitable<Result<std::vector<query::DocumentQueryResult>>> query_by_document(
      std::string revspec, std::string xpath, query::QueryMode mode, query::NamespaceBindings namespaces,
      std::vector<std::string> files) const
    requires std::derived_from<Store, query::QueryStore>
  {
    return query::query_by_document(store_, std::move(revspec), std::move(xpath), mode, std::move(namespaces),
                                    std::move(files));
  }

  // query_by_document over every entry, merged into one result (as query::query).
  awaitable<Result<query::QueryResult>> query(std::string revspec, std::string xpath, query::QueryMode mode,
                                              query::NamespaceBindings namespaces) const
    requires std::derived_from<Store, query::QueryStore>
  {
    return query::query(store_, std::move(revspec), std::move(xpath), mode, std::move(namespaces));
  }

  // Brings this repository's refs under `prefix` to another store (as
  // sync::sync_refs); reports the refs written and refused there.
  awaitable<Result<sync::SyncReport>> push_refs(const store::ObjectStore& to_objects, const store::RefStore& to_refs,
                                             std::string prefix, const sync::RefConflict& rule) const {
    return ops::push_refs(store_, store_, to_objects, to_refs, std::move(prefix), rule);
  }

  // Brings another store's refs under `prefix` into this repository; every
  // object received is checked against its hash before it is stored, and no
  // stored object is replaced (verify::VerifyingObjectStore). Reports the
  // refs written and refused here.
  awaitable<Result<sync::SyncReport>> pull_refs(const store::ObjectStore& from_objects, const store::RefStore& from_refs,
                                             std::string prefix, const sync::RefConflict& rule) const {
    return ops::pull_refs(store_, store_, from_objects, from_refs, std::move(prefix), rule);
  }

 private:
  Store store_;
};

}  // namespace korvane_repo::repo
