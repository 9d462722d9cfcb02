// Files of a stored tree on disk: the check every tree path passes before it
// touches the file system, and writing a set of files all or nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/error.hpp"
#include "cli/repo/database.hpp"

namespace korvane::repo::tree_files {

// A working-copy path and the whole text of its file.
struct FileText {
  std::string path;
  std::string text;
};

// Whether a path read from a tree may be joined to a working-copy root: it must
// be relative, with no root or drive prefix, no empty, "." or ".." component
// and no NUL, and it must not name the repository database or its SQLite
// files at the root. Fails with "unsafe path in tree: '{path}'".
cli::Result<void> check_path(std::string_view path);

// check_path for every path; also fails with "duplicate path in tree: '{path}'"
// when a path is listed twice, and with "path in tree is both a file and a
// directory: '{file}' ('{path below it}')" when one path is a directory of another.
cli::Result<void> check_paths(const std::vector<std::string>& paths);

// Writes every file below `root`, creating missing directories. Each text goes
// first to a temporary file beside its target; only when all are written are
// they renamed over their targets (keeping an existing target's mode). A
// failure before the renames changes no file; a failed rename says how many
// files were already replaced.
cli::Result<void> write_files(const Path& root, const std::vector<FileText>& files);

// Removes each path below `root` that exists as a file; failures are ignored.
void remove_files(const Path& root, const std::vector<std::string>& paths);

}  // namespace korvane::repo::tree_files
