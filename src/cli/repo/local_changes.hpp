// What a switch of the working copy from one tree to another would destroy:
// files on disk whose content no commit holds.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "cli/error.hpp"
#include "cli/repo/database.hpp"
#include "cli/repo/tables.hpp"
#include "xml/hash.hpp"

namespace korvane::repo::branch {

// The documents that check_nothing_is_lost found in files, each with the
// file's status from just before it was read. Asked again, it gives the same
// document without reading the file when the status is unchanged and the file
// had last changed at least `settled` before that reading: a change within
// the file system's clock tick of that reading could leave the status as it
// was. Any other file is read again.
class FilesSeen {
 public:
  explicit FilesSeen(std::chrono::nanoseconds settled = std::chrono::seconds(2)) : settled_(settled) {}

  // The document `file` holds (staging::document_hash).
  std::optional<korvane_xml::hash::ContentHash> document(const Path& file);

 private:
  struct Status {
    std::uint64_t device = 0, inode = 0, mode = 0;
    std::int64_t size = 0, modified_ns = 0, changed_ns = 0;
    bool operator==(const Status&) const = default;
  };
  struct Seen {
    Status status;
    std::optional<korvane_xml::hash::ContentHash> document;
    bool settled = false;
  };

  std::chrono::nanoseconds settled_;
  std::map<Path, Seen> seen_;
};

// Fails, naming the first such file in path order, when a file that replacing
// `old_tree` by `new_tree` under `root` would overwrite (a path of `new_tree`)
// or remove (a path only in `old_tree`) holds a document other than the one
// working_copy records for it, its document in either tree, or, for a file
// neither tracks, the document about to be written. Missing files, and entries
// that are not regular files, pass. Nothing is written, not even to the store.
// The message names `command` ("cannot checkout: ..."). Documents on disk
// are found through `seen` when given.
cli::Result<void> check_nothing_is_lost(Connection& db, const Path& root, const tables::Entries& old_tree,
                                        const tables::Entries& new_tree, std::string_view command = "checkout",
                                        FilesSeen* seen = nullptr);

// The tracked files that are gone from disk (deleted without rm) and that
// `new_tree` holds as working_copy records them: a switch leaves them deleted.
cli::Result<std::set<std::string>> kept_deletions(Connection& db, const Path& root, const tables::Entries& new_tree);

}  // namespace korvane::repo::branch
