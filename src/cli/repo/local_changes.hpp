// What a switch of the working copy from one tree to another would destroy:
// files on disk whose content no commit holds.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "cli/error.hpp"
#include "cli/repo/database.hpp"
#include "cli/repo/tables.hpp"

namespace korvane::repo::branch {

// Fails, naming the first such file in path order, when a file that replacing
// `old_tree` by `new_tree` under `root` would overwrite (a path of `new_tree`)
// or remove (a path only in `old_tree`) holds a document other than the one
// working_copy records for it, its document in either tree, or, for a file
// neither tracks, the document about to be written. Missing files, and entries
// that are not regular files, pass. Nothing is written, not even to the store.
// The message names `command` ("cannot checkout: ...").
cli::Result<void> check_nothing_is_lost(Connection& db, const Path& root, const tables::Entries& old_tree,
                                        const tables::Entries& new_tree, std::string_view command = "checkout");

// The tracked files that are gone from disk (deleted without rm) and that
// `new_tree` holds as working_copy records them: a switch leaves them deleted.
cli::Result<std::set<std::string>> kept_deletions(Connection& db, const Path& root, const tables::Entries& new_tree);

}  // namespace korvane::repo::branch
