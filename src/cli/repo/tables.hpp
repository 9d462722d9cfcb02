// The command line's own tables in the repository database (cli_meta,
// working_copy, staging, remotes): every statement over them, as typed reads
// and writes. A failure is the SQLite cause under the context named here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/error.hpp"
#include "cli/repo/database.hpp"
#include "xml/hash.hpp"

namespace korvane::repo::tables {

using korvane_xml::hash::ContentHash;
using Entries = std::vector<std::pair<std::string, ContentHash>>;

// The paths of `entries`, in their order.
std::vector<std::string> paths_of(const Entries& entries);

// --- schema and cli_meta ---

// Whether the file holds a table of that name; the bare SQLite cause otherwise.
cli::Result<bool> has_table(Connection& db, std::string_view name);
// Whether the file holds both of the object store's tables ("objects", "refs").
cli::Result<bool> has_store_tables(Connection& db);
// Creates the four tables when missing and seeds schema_version, bare and current_branch.
cli::Result<void> init_cli_schema(Connection& db, bool bare);
// Brings existing command-line tables to the current version; leaves a file without them alone.
cli::Result<void> migrate_schema(Connection& db);
// The current branch: current_branch, or "main" when unset.
cli::Result<std::string> current_branch(Connection& db);
cli::Result<void> set_current_branch(Connection& db, std::string_view branch);
// The sync point ("synced_commit"): as recorded (a commit's hex digits, or
// empty for none), none when never recorded.
cli::Result<std::optional<std::string>> sync_point(Connection& db);
cli::Result<void> set_sync_point(Connection& db, std::string_view commit_hex);
// The branch whose files an update of the working copy was writing when it
// stopped ("switching_to"): none once the update finished.
cli::Result<std::optional<std::string>> pending_switch(Connection& db);
// Recorded before the files change; the empty name records that none is pending.
cli::Result<void> set_pending_switch(Connection& db, std::string_view branch);
// The last commit a commit command made or was about to make ("committing":
// its parent's and its tree's hex digits), recorded before the branch moves.
// It stays after the bookkeeping (it names the sync point's parent then) and
// goes when the working copy is brought to a branch (none).
struct PendingCommit {
  std::string parent_hex;  // empty for a branch's first commit
  std::string tree_hex;
  bool operator==(const PendingCommit&) const = default;
};
cli::Result<std::optional<PendingCommit>> pending_commit(Connection& db);
cli::Result<void> set_pending_commit(Connection& db, const std::optional<PendingCommit>& commit);
// Whether a clone into this database has not finished ("clone_unfinished"):
// marked with the command-line tables, cleared as the clone's last step.
cli::Result<bool> clone_unfinished(Connection& db);
cli::Result<void> set_clone_unfinished(Connection& db, bool unfinished);

// Runs `body` (a callable returning cli::Result<void>) inside BEGIN IMMEDIATE
// ... COMMIT; a failed body rolls back. Failing to begin or commit is the
// SQLite cause under `context`.
template <typename Body>
cli::Result<void> in_transaction(Connection& db, std::string_view context, Body body);

// --- working_copy ---

// A working_copy row's recorded document: none when its doc_hash is NULL.
struct Tracked {
  std::optional<ContentHash> hash;
};
// The working_copy row for `path`: none without a row; a doc_hash that is
// neither NULL nor a hash fails with "failed to read working_copy row".
cli::Result<std::optional<Tracked>> working_copy_row(Connection& db, const std::string& path);

// Every working_copy row, by path; a NULL hash is none, any other value that
// is no hash fails with "failed to read working_copy row".
cli::Result<std::vector<std::pair<std::string, std::optional<ContentHash>>>> working_copy_rows(Connection& db);

// The working_copy rows that record a document, by path.
cli::Result<Entries> working_copy_entries(Connection& db);

// Replaces every working_copy row by `entries`; run it inside in_transaction.
cli::Result<void> replace_working_copy(Connection& db, const Entries& entries);

// --- staging ---

struct StagedRow {
  std::string path;
  std::string action;
  std::optional<ContentHash> hash;
};
// Every staging row, by path; a doc_hash that is neither NULL nor a hash
// fails with "failed to read staging row".
cli::Result<std::vector<StagedRow>> staged_rows(Connection& db);
// How many rows staging holds ("failed to check staging").
cli::Result<std::int64_t> count_staged(Connection& db);
// Stages `path` as `action` ("add" or "modify") of `hash`, replacing its row.
cli::Result<void> stage_row(Connection& db, const std::string& path, std::string_view action,
                            const ContentHash& hash);
// Stages the deletion of `path`, replacing its row ("failed to stage deletion").
cli::Result<void> stage_deletion(Connection& db, const std::string& path);
// Removes the staging row of `path`, if any ("failed to remove from staging").
cli::Result<void> unstage_row(Connection& db, const std::string& path);
// Removes each of `used` only while it is unchanged: a row that another
// command wrote meanwhile stays staged ("failed to clear staging").
cli::Result<void> unstage_unchanged(Connection& db, const std::vector<StagedRow>& used);

// What a commit was built on: the current branch and the commit it was made
// onto (its hex digits, empty for none).
struct CommitBase {
  std::string branch;
  std::string parent_hex;
};

// Replaces the working_copy rows with `entries`, unstages the rows `used`
// (those a commit was built from, where still unchanged), stages each row
// left as "add" or "modify" against the new rows and records the commit as
// the sync point, in one transaction; but only while
// the current branch is still `base.branch` and the sync point, when one is
// recorded, is still its parent. Otherwise another command recorded the
// commit or moved the working copy on since, and nothing changes.
cli::Result<void> record_commit(Connection& db, const CommitBase& base, const Entries& entries,
                                const std::vector<StagedRow>& used, std::string_view commit_hex);

// --- remotes ---

struct Remote {
  std::string name;
  std::string url;
  std::optional<std::string> token;
};
// Adds or replaces the remote `name`; the bare SQLite cause on failure.
cli::Result<void> set_remote(Connection& db, const Remote& remote);
// Removes the remote `name`; whether there was one ("failed to remove remote").
cli::Result<bool> delete_remote(Connection& db, std::string_view name);
// Every remote, by name ("failed to query remotes", "failed to read remote row").
cli::Result<std::vector<Remote>> remotes(Connection& db);
// The remote `name`, none without one ("failed to query remotes").
cli::Result<std::optional<Remote>> find_remote(Connection& db, std::string_view name);

template <typename Body>
cli::Result<void> in_transaction(Connection& db, std::string_view context, Body body) {
  auto guard = korvane_repo::store::sqlite::TransactionGuard::begin(db, "BEGIN IMMEDIATE");
  if (!guard) return std::unexpected(sql_cause(guard.error()).context(std::string(context)));
  if (auto done = body(); !done) return done;
  if (auto committed = guard->commit(); !committed)
    return std::unexpected(sql_cause(committed.error()).context(std::string(context)));
  return {};
}

}  // namespace korvane::repo::tables
