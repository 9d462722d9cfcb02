// Working-copy paths, the working-copy scan, and the staging and working_copy
// tables as add, rm, status and commit use them.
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
// "its name holds a backslash"): its working-copy path could be another
// file's too. None when it can.
std::optional<std::string> unstorable_name(const Path& root, const Path& full);

// working_copy_path, or "{full} is outside the repository".
cli::Result<std::string> require_working_copy_path(const Path& root, const Path& full);

// Every regular file below `dir`, depth first in listing order, hidden names
// skipped at every depth. Links are followed: a directory reached by two paths
// is listed under each; a link back to a directory being walked is not followed.
cli::Result<std::vector<Path>> collect_xml_files(const Path& dir);

// The whole file as UTF-8 text, or "failed to read {file}" around the cause.
cli::Result<std::string> read_utf8(const Path& file);

// A doc_hash column: none for NULL, else the first 32 bytes of a BLOB. Any
// other type, or a BLOB shorter than 32 bytes, is an error naming what it holds.
cli::Result<std::optional<ContentHash>> read_doc_hash(const korvane_repo::store::sqlite::Statement& stmt, int index);

// A working_copy row's recorded document: none when its doc_hash is NULL.
struct Tracked {
  std::optional<ContentHash> hash;
};
// The working_copy row for `path`: none without a row; a doc_hash that is
// neither NULL nor a hash fails with "failed to read working_copy row".
cli::Result<std::optional<Tracked>> get_working_copy_hash(Connection& db, const std::string& path);

struct StagedRow {
  std::string path;
  std::string action;
  std::optional<ContentHash> hash;
};
// Every staging row, by path; a doc_hash that is neither NULL nor a hash
// fails with "failed to read staging row".
cli::Result<std::vector<StagedRow>> get_staged_full(Connection& db);

// Every working_copy row, by path; a NULL hash is none, any other value that
// is no hash fails with "failed to read working_copy row".
cli::Result<std::vector<std::pair<std::string, std::optional<ContentHash>>>> get_working_copy_rows(Connection& db);

// Replaces the working_copy rows with `entries` and deletes the staging rows
// `used` (those the commit was built from, where still unchanged), all in one
// SQL transaction.
cli::Result<void> update_working_copy_from_tree(Connection& db,
                                                const std::vector<std::pair<std::string, ContentHash>>& entries,
                                                const std::vector<StagedRow>& used);

}  // namespace korvane::repo::staging
