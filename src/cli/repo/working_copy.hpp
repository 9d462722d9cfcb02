// Keeping a working copy in line with a branch: its files on disk and the
// working_copy table. Checkout, pull and clone use both.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli/error.hpp"
#include "cli/repo/database.hpp"
#include "repo/documents/export.hpp"
#include "xml/hash.hpp"

namespace korvane::repo::init {

// The files of the working copy that an update replaces: those of the head
// trees of `branches` and the `paths` given.
struct OldFiles {
  std::vector<std::string> branches;
  std::vector<std::string> paths;
};

// Writes every document of `branch`'s head tree under `root`, except the
// paths of `keep_deleted`, and removes the `old` files that the new tree
// lacks; untracked files are left alone. A branch without a commit changes
// nothing. Every document is exported and every path checked
// (tree_files::check_paths) before the disk changes, and the files are written
// all or nothing (tree_files::Update). An element whose text `written` knows
// is written with it (export_::export_xml).
cli::Result<void> export_working_copy_with_old(const Path& db, const Path& root, const std::string& branch,
                                               const OldFiles& old,
                                               const std::set<std::string>& keep_deleted = {},
                                               const korvane_repo::export_::TextLookup& written = {});

// export_working_copy_with_old for a working copy that the repository at
// `conn` records: `branch` is recorded as pending (tables::pending_switch)
// from before the first file is written until refresh_working_copy_table, so
// that an update stopped part-way is known. A failure that changed nothing
// leaves the record as it was. A root element whose text `written` knows is
// written with it (export_::export_xml). `before_writing`, when given, runs
// once everything is exported, before the first file is written; its failure
// changes nothing either.
cli::Result<void> update_working_copy(Connection& conn, const Path& db, const Path& root, const std::string& branch,
                                      const OldFiles& old,
                                      const std::set<std::string>& keep_deleted = {},
                                      const korvane_repo::export_::TextLookup& written = {},
                                      const std::function<cli::Result<void>()>& before_writing = {});

}  // namespace korvane::repo::init

namespace korvane::repo::branch {

// (path, document hash) of each entry of `branch`'s head tree, in tree order;
// empty when the branch has no commit or its commit or tree is missing.
cli::Result<std::vector<std::pair<std::string, korvane_xml::hash::ContentHash>>> head_tree_entries(
    const Path& db, const std::string& branch);

// Makes working_copy list exactly the entries of `branch`'s head tree, in one
// SQL transaction on `conn`, records that head as the sync point and that no
// update of the files (tables::pending_switch) nor commit
// (tables::pending_commit) is pending; with
// `set_current` it also records `branch` as current_branch in that transaction.
cli::Result<void> refresh_working_copy_table(Connection& conn, const Path& db, const std::string& branch,
                                             bool set_current = false);

// The sync point is the commit the working copy was last brought in line with
// ("synced_commit" in cli_meta: its hex digits, empty for a branch without a
// commit). A repository without the key has no sync point.
cli::Result<void> record_sync_point(Connection& conn, const std::optional<korvane_xml::hash::ContentHash>& commit);

// Finishes a commit that moved `branch` but did not record it: when the head's
// only parent is the sync point (none for a branch without a commit then) and
// the head is the commit recorded as pending (tables::pending_commit), or,
// without that record, its tree is working_copy overlaid by the staged rows it
// holds, working_copy becomes that tree, the staged rows it holds are
// unstaged, the others are staged against it, and the head becomes the sync
// point. Any other state is left alone.
cli::Result<void> finish_interrupted_commit(Connection& conn, const Path& db, const std::string& branch);

// Whether a sync point is recorded and `branch`'s head differs from it other
// than by a commit finish_interrupted_commit would record: the branch moved
// under the working copy (a pull or checkout stopped before it wrote the files).
cli::Result<bool> behind_branch(Connection& conn, const Path& db, const std::string& branch);

// Fails when a sync point is recorded and `head` (the branch's commit now)
// differs from it: the branch moved under the working copy, and a commit
// built on the working copy would undo what moved it.
cli::Result<void> check_sync_point(Connection& conn, const std::string& branch,
                                   const std::optional<korvane_xml::hash::ContentHash>& head);

}  // namespace korvane::repo::branch
