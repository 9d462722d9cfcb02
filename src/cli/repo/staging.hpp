// Working-copy paths, the working-copy scan and reading a file of it, as add,
// rm, status, diff and revert use them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/error.hpp"
#include "cli/repo/database.hpp"
#include "xml/hash.hpp"

namespace korvane::repo::staging {

using korvane_xml::hash::ContentHash;

// `arg` when absolute, else `cwd` / `arg`.
Path full_path(const Path& cwd, const Path& arg);

// The path of `full` relative to `root` with "/" separators, after "." and ".."
// are resolved lexically on both; none when it does not lie inside `root`.
std::optional<std::string> working_copy_path(const Path& root, const Path& full);

// Why `full` (inside `root`) cannot be staged ("its name is not valid UTF-8",
// "its name holds a backslash": its working-copy path could be another file's
// too; "its name holds U+0001, which cannot be stored": no tree could hold it).
// None when it can.
std::optional<std::string> unstorable_name(const Path& root, const Path& full);

// working_copy_path, or "{full} is outside the repository".
cli::Result<std::string> require_working_copy_path(const Path& root, const Path& full);

// What a scan of a working copy found.
struct Scan {
  std::vector<Path> files;      // regular files, depth first in listing order
  std::vector<Path> links_out;  // links that lead out of the working copy, not followed
};

// Every regular file below `dir`, a directory of the working copy at `root`,
// hidden names skipped at every depth. A directory that holds another
// repository, or lies in one, is not entered. Links are followed while they
// lead into the working copy: a directory reached by two paths is listed under
// each; a link back to a directory being walked is not followed. A link that
// leads out of it, or into another repository inside it, is listed in
// links_out instead (so is `dir` when it resolves outside).
cli::Result<Scan> collect_xml_files(const Path& root, const Path& dir);

// The whole file as UTF-8 text, or "failed to read {file}" around the cause.
cli::Result<std::string> read_utf8(const Path& file);

// The hash of the document `file` holds, computed without touching a store;
// none when it is no regular file or cannot be read or parsed.
std::optional<ContentHash> document_hash(const Path& file);

}  // namespace korvane::repo::staging
