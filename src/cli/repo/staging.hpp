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

// working_copy_path, or "{full} is outside the repository".
cli::Result<std::string> require_working_copy_path(const Path& root, const Path& full);

// Every regular file below `dir` (links followed, each directory walked once),
// depth first in listing order, hidden names skipped at every depth.
cli::Result<std::vector<Path>> collect_xml_files(const Path& dir);

// The whole file as UTF-8 text, or "failed to read {file}" around the cause.
cli::Result<std::string> read_utf8(const Path& file);

// The first 32 bytes of a stored hash; a shorter value reads as zero bytes.
ContentHash hash_from_blob(std::span<const std::uint8_t> blob);

// The doc_hash of the working_copy row for `path`: none without a row.
cli::Result<std::optional<ContentHash>> get_working_copy_hash(Connection& db, const std::string& path);

struct StagedRow {
  std::string path;
  std::string action;
  std::optional<ContentHash> hash;
};
// Every staging row, by path.
cli::Result<std::vector<StagedRow>> get_staged_full(Connection& db);

// Every working_copy row, by path; a NULL hash is none.
cli::Result<std::vector<std::pair<std::string, std::optional<ContentHash>>>> get_working_copy_rows(Connection& db);

// Replaces the working_copy rows with `entries` and clears staging, all in one
// SQL transaction.
cli::Result<void> update_working_copy_from_tree(Connection& db,
                                                const std::vector<std::pair<std::string, ContentHash>>& entries);

}  // namespace korvane::repo::staging
