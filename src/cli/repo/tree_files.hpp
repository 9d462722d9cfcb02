// Files of a stored tree on disk: the check every tree path passes before it
// touches the file system, and replacing a working copy's files all or nothing.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/error.hpp"
#include "cli/repo/below_root.hpp"
#include "cli/repo/database.hpp"

namespace korvane::repo::tree_files {

// A working-copy path and the whole text of its file.
struct FileText {
  std::string path;
  std::string text;
};

// Whether a path read from a tree may be joined to a working-copy root: it must
// be relative (no drive prefix exists here: "c:notes.xml" is a file name), with
// no empty, "." or ".." component, no component beginning with "." (hidden
// names are never tracked: the repository database, another tool's directory)
// and no NUL. Fails with "unsafe path in tree: '{path}'".
cli::Result<void> check_path(std::string_view path);

// check_path for every path; also fails with "duplicate path in tree: '{path}'"
// when a path is listed twice, and with "path in tree is both a file and a
// directory: '{file}' ('{path below it}')" when one path is a directory of another.
cli::Result<void> check_paths(const std::vector<std::string>& paths);

// Whether `name` is one of the temporary files an update writes.
bool is_temporary_name(std::string_view name);

// Replaces files below a working-copy root in two steps. prepare checks every
// path's directories (none may lead outside the root) and writes each text
// that differs from its file to a temporary file; the working copy looks
// unchanged. apply removes the obsolete files and the directories that stand
// where a file goes and hold nothing else, then moves the texts into place.
// Temporaries left unapplied are removed with the update.
class Update {
 public:
  // Fails, changing nothing, when a path leads outside the root, a directory
  // that holds other files stands where a file goes, or a text cannot be
  // written ("failed to write {target}" around the cause).
  static cli::Result<Update> prepare(const Path& root, const std::vector<FileText>& files,
                                     const std::vector<std::string>& obsolete);
  // Fails as prepare would when one of `paths` cannot be written; writes nothing.
  static cli::Result<void> check(const Path& root, const std::vector<std::string>& paths,
                                 const std::vector<std::string>& obsolete);
  Update(Update&& other) noexcept;
  Update& operator=(Update&&) = delete;
  Update(const Update&) = delete;
  Update& operator=(const Update&) = delete;
  ~Update();

  // Failures to remove are ignored; a failed move says how many files were
  // already replaced.
  cli::Result<void> apply();

  // How many files apply replaces or creates.
  std::size_t pending() const { return pending_.size() - moved_; }

 private:
  struct Pending {
    std::string path;
    std::size_t anchor;  // how many of the path's directories hold the temporary
    std::string temp;
  };
  Update(below_root::Root root, bool dry) : root_(std::move(root)), dry_(dry) {}
  static cli::Result<Update> make(const Path& root, const std::vector<FileText>& files,
                                  const std::vector<std::string>& obsolete, bool dry);
  cli::Result<void> prepare_file(const FileText& file, const std::set<std::string>& obsolete);
  cli::Result<void> prepare_removal(const std::string& path);
  void discard();

  below_root::Root root_;
  bool dry_;  // checks only: no temporary is written
  std::vector<Pending> pending_;
  std::size_t moved_ = 0;  // pending_ before it are in place
  std::vector<std::string> removals_;  // obsolete files that exist
  std::vector<std::string> dirs_in_the_way_;
};

// Writes every file below `root` (Update with nothing obsolete).
cli::Result<void> write_files(const Path& root, const std::vector<FileText>& files);

}  // namespace korvane::repo::tree_files
