/*
 * Reads and writes the command line's tables through prepared SQLite statements, with variable
 * values bound as parameters instead of spliced into the SQL. Small helpers prepare, bind and step
 * a statement and turn its failure into a cli::Error; the table functions add the SQL and build
 * typed results from the columns. In cli_meta an empty string marks a cleared entry, so clearing
 * writes a row and deletes none. Nothing is cached between calls, and the row functions need the
 * tables that init_cli_schema creates and migrate_schema brings up to date. record_commit joins
 * several of these steps in one transaction.
 */
#include "cli/repo/tables.hpp"

#include <sqlite3.h>

#include <cstring>
#include <initializer_list>

#include <fmt/format.h>

namespace korvane::repo::tables {

namespace {

using korvane_repo::store::sqlite::ColumnType;
using korvane_repo::store::sqlite::Statement;

// remotes already has its token column here, but IF NOT EXISTS leaves an older remotes table as it
// is, which is why migrate_schema adds the column separately. doc_hash may be NULL, as it is for a
// staged deletion, and the CHECK makes SQLite reject an action outside the three words.
constexpr std::string_view kCreateTables =
    "CREATE TABLE IF NOT EXISTS cli_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS working_copy (file_path TEXT PRIMARY KEY, doc_hash BLOB);"
    "CREATE TABLE IF NOT EXISTS staging (file_path TEXT PRIMARY KEY, "
    "action TEXT NOT NULL CHECK(action IN ('add', 'modify', 'delete')), doc_hash BLOB);"
    "CREATE TABLE IF NOT EXISTS remotes (name TEXT PRIMARY KEY, url TEXT NOT NULL, token TEXT);";
constexpr std::string_view kHasTable = "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1";
constexpr std::string_view kHasStoreTables =
    "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('objects', 'refs')";
// OR IGNORE keeps a value that is already stored, so seeding an existing database again changes
// neither its version, its bare flag nor its branch.
constexpr std::string_view kSeedVersion = "INSERT OR IGNORE INTO cli_meta (key, value) VALUES ('schema_version', '2')";
constexpr std::string_view kSeedBare = "INSERT OR IGNORE INTO cli_meta (key, value) VALUES ('bare', ?1)";
constexpr std::string_view kSeedBranch =
    "INSERT OR IGNORE INTO cli_meta (key, value) VALUES ('current_branch', 'main')";
constexpr std::string_view kAddTokenColumn = "ALTER TABLE remotes ADD COLUMN token TEXT;";
constexpr std::string_view kGetMeta = "SELECT value FROM cli_meta WHERE key = ?1";
// key is the primary key, so a second write for the same key takes the place of the old row
// instead of failing.
constexpr std::string_view kSetMeta = "INSERT OR REPLACE INTO cli_meta (key, value) VALUES (?1, ?2)";

constexpr std::string_view kWorkingCopyRow = "SELECT doc_hash FROM working_copy WHERE file_path = ?1";
constexpr std::string_view kWorkingCopyRows = "SELECT file_path, doc_hash FROM working_copy ORDER BY file_path";
constexpr std::string_view kClearWorkingCopy = "DELETE FROM working_copy";
// This is a plain INSERT: a path that occurs twice in the entries violates the primary key and
// fails, where OR REPLACE would silently keep the later one.
constexpr std::string_view kInsertWorkingCopy = "INSERT INTO working_copy (file_path, doc_hash) VALUES (?1, ?2)";

constexpr std::string_view kStagedRows = "SELECT file_path, action, doc_hash FROM staging ORDER BY file_path";
constexpr std::string_view kCountStaged = "SELECT COUNT(*) FROM staging";
constexpr std::string_view kStage = "INSERT OR REPLACE INTO staging (file_path, action, doc_hash) VALUES (?1, ?2, ?3)";
// A deletion has no document, so the hash is NULL. A row staged earlier for the path as an add or
// modify is replaced, which leaves one row per path.
constexpr std::string_view kStageDeletion =
    "INSERT OR REPLACE INTO staging (file_path, action, doc_hash) VALUES (?1, 'delete', NULL)";
constexpr std::string_view kUnstage = "DELETE FROM staging WHERE file_path = ?1";
// IS treats two NULLs as equal, which = does not, so a staged deletion can match too. Comparing
// action and hash besides the path makes the statement miss a row that has been staged differently
// since it was read.
constexpr std::string_view kUnstageUnchanged =
    "DELETE FROM staging WHERE file_path = ?1 AND action = ?2 AND doc_hash IS ?3";
// The action is worked out from working_copy as it stands when this runs: a row staged as 'add'
// whose path now has a working_copy row becomes 'modify', and a 'modify' whose path has none
// becomes 'add'. Deletions are not touched.
constexpr std::string_view kRestage =
    "UPDATE staging SET action = CASE WHEN EXISTS (SELECT 1 FROM working_copy w WHERE w.file_path = "
    "staging.file_path) THEN 'modify' ELSE 'add' END WHERE action IN ('add', 'modify')";

constexpr std::string_view kSetRemote = "INSERT OR REPLACE INTO remotes (name, url, token) VALUES (?1, ?2, ?3)";
constexpr std::string_view kDeleteRemote = "DELETE FROM remotes WHERE name = ?1";
constexpr std::string_view kRemotes = "SELECT name, url, token FROM remotes ORDER BY name";
constexpr std::string_view kFindRemote = "SELECT url, token FROM remotes WHERE name = ?1";

// These keys are stored in databases on disk, so a changed spelling would make an existing value
// read as unset.
constexpr std::string_view kCurrentBranchKey = "current_branch";
constexpr std::string_view kSyncPointKey = "synced_commit";
constexpr std::string_view kPendingSwitchKey = "switching_to";
constexpr std::string_view kPendingCommitKey = "committing";
constexpr std::string_view kUnfinishedCloneKey = "clone_unfinished";

using Param = std::optional<std::string_view>;

// Prepares `sql` and binds ?1, ?2, … as text (none as NULL).
korvane_repo::error::Result<Statement> bound(Connection& db, std::string_view sql, std::initializer_list<Param> params) {
  auto stmt = db.prepare(sql);
  if (!stmt) return stmt;
  // SQLite numbers parameters from 1, so the first list element fills ?1. A parameter beyond the
  // end of the list stays NULL unless the caller binds it afterwards, as stage_row does for ?3.
  int index = 1;
  for (const Param& param : params) {
    auto done = param ? stmt->bind_text(index, *param) : stmt->bind_null(index);
    if (!done) return std::unexpected(std::move(done.error()));
    ++index;
  }
  return stmt;
}

// Runs one statement with text parameters; `context` wraps a failure.
cli::Result<void> execute(Connection& db, std::string_view sql, std::initializer_list<Param> params,
                          std::string context) {
  auto stmt = bound(db, sql, params);
  // A failure to prepare or bind is carried over into `ran`, so the single check below covers it
  // together with a failure to run.
  auto ran = stmt ? stmt->run() : std::unexpected(stmt.error());
  if (!ran) return std::unexpected(sql_cause(ran.error()).context(std::move(context)));
  return {};
}

// A statement whose one row holds a count, as a count; the bare SQLite cause on failure.
cli::Result<std::int64_t> count(Connection& db, std::string_view sql, std::initializer_list<Param> params) {
  auto stmt = bound(db, sql, params);
  auto row = stmt ? stmt->step() : std::unexpected(stmt.error());
  if (!row) return std::unexpected(sql_cause(row.error()));
  // The queries passed here select count(*), which gives a row even when nothing matches; the 0
  // covers a statement that ends without one.
  return *row ? stmt->column_int64(0) : 0;
}

// A doc_hash column: none for NULL, else the first 32 bytes of a BLOB. Any
// other type, or a BLOB shorter than 32 bytes, is an error naming what it holds.
cli::Result<std::optional<ContentHash>> read_doc_hash(const Statement& stmt, int index) {
  // SQLite does not enforce a column's declared type, so a doc_hash column can hold a number or
  // text. Only a blob gets past the switch.
  switch (stmt.column_type(index)) {
    case ColumnType::Null: return std::nullopt;
    case ColumnType::Blob: break;
    case ColumnType::Integer: return std::unexpected(cli::Error("doc_hash is an integer, not a blob"));
    case ColumnType::Float: return std::unexpected(cli::Error("doc_hash is a real number, not a blob"));
    case ColumnType::Text: return std::unexpected(cli::Error("doc_hash is text, not a blob"));
  }
  const auto blob = stmt.column_blob(index);
  ContentHash::Bytes bytes{};
  // This has to precede the copy, which reads a full hash from the blob whatever its size. A
  // 20-byte blob gives "doc_hash holds 20 bytes, not 32"; of a 40-byte blob the last 8 bytes are
  // ignored.
  if (blob.size() < bytes.size())
    return std::unexpected(cli::Error(fmt::format("doc_hash holds {} bytes, not {}", blob.size(), bytes.size())));
  std::memcpy(bytes.data(), blob.data(), bytes.size());
  return ContentHash(bytes);
}

// Runs a query, handing each row to `read`; `query_failure` names a query
// that cannot be prepared, `row_failure` a row that cannot be read.
template <typename Read>
cli::Result<void> for_each_row(Connection& db, std::string_view sql, std::string_view query_failure,
                               std::string_view row_failure, Read read) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(sql_cause(stmt.error()).context(std::string(query_failure)));
  // A step ends in an error, in no further row, which is the successful end, or in a row for
  // `read`. SQLite's column memory lasts only until the next step, so `read` must copy what it
  // wants to keep.
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(sql_cause(row.error()).context(std::string(row_failure)));
    if (!*row) return {};
    // The first row that `read` rejects ends the whole query; rows handed over before it are
    // already in the caller's list, which the callers then drop.
    if (auto r = read(*stmt); !r) return std::unexpected(std::move(r.error()).context(std::string(row_failure)));
  }
}

// The cli_meta value stored under `key`, none when it has no row.
cli::Result<std::optional<std::string>> get_meta(Connection& db, std::string_view key) {
  auto stmt = bound(db, kGetMeta, {key});
  auto row = stmt ? stmt->step() : std::unexpected(stmt.error());
  if (!row) return std::unexpected(sql_cause(row.error()).context(fmt::format("failed to read cli_meta key '{}'", key)));
  // A missing row and an empty value stay distinct here. Callers for which empty means cleared
  // test for that themselves.
  if (!*row) return std::nullopt;
  return std::string(stmt->column_text(0));
}

cli::Result<void> set_meta(Connection& db, std::string_view key, std::string_view value) {
  return execute(db, kSetMeta, {key, value}, "failed to update cli_meta");
}

}  // namespace

std::vector<std::string> paths_of(const Entries& entries) {
  std::vector<std::string> paths;
  paths.reserve(entries.size());
  for (const auto& [path, hash] : entries) paths.push_back(path);
  return paths;
}

// --- schema and cli_meta ---

cli::Result<bool> has_table(Connection& db, std::string_view name) {
  auto found = count(db, kHasTable, {name});
  if (!found) return std::unexpected(std::move(found.error()));
  return *found > 0;
}

cli::Result<bool> has_store_tables(Connection& db) {
  auto found = count(db, kHasStoreTables, {});
  if (!found) return std::unexpected(std::move(found.error()));
  // Table names are unique within a database, so 2 means that both were found; a file holding just
  // one of them gives false.
  return *found == 2;
}

// Can be repeated on a database that has the tables: existing tables and seeded values stay, so a
// different `bare` has no effect the second time. The steps open no transaction of their own, and
// a failure leaves the earlier ones in place unless the caller has one open.
cli::Result<void> init_cli_schema(Connection& db, bool bare) {
  if (auto created = db.execute_batch(kCreateTables); !created)
    return std::unexpected(sql_cause(created.error()).context("failed to create CLI tables"));
  if (auto r = execute(db, kSeedVersion, {}, "failed to set schema_version"); !r) return r;
  if (auto r = execute(db, kSeedBare, {bare ? "1" : "0"}, "failed to set bare flag"); !r) return r;
  return execute(db, kSeedBranch, {}, "failed to set current_branch");
}

cli::Result<void> migrate_schema(Connection& db) {
  auto tables = has_table(db, "cli_meta");
  if (!tables) return std::unexpected(std::move(tables.error()).context("failed to read schema_version"));
  // Without cli_meta there is nothing to migrate, and reading the version would fail on the
  // missing table.
  if (!*tables) return {};
  auto version = get_meta(db, "schema_version");
  if (!version) return std::unexpected(std::move(version.error()));
  // Tables without a schema_version row count as version 1. A value other than "1" or "2", such as
  // "3", is refused before anything is altered.
  const std::string value = version->value_or("1");
  if (value == "2") return {};
  if (value != "1") return std::unexpected(cli::Error(fmt::format("unknown schema_version '{}'", value)));
  // The column comes before the version, so that a failed ALTER does not leave tables marked as
  // version 2 without a token column.
  if (auto r = execute(db, kAddTokenColumn, {}, "migration v1->v2: failed to add token column"); !r) return r;
  return set_meta(db, "schema_version", "2");
}

cli::Result<std::string> current_branch(Connection& db) {
  auto branch = get_meta(db, kCurrentBranchKey);
  if (!branch) return std::unexpected(std::move(branch.error()));
  // The default applies to a missing row; a stored empty string is returned as it is.
  return branch->value_or("main");
}

cli::Result<void> set_current_branch(Connection& db, std::string_view branch) {
  return set_meta(db, kCurrentBranchKey, branch);
}

cli::Result<std::optional<std::string>> sync_point(Connection& db) { return get_meta(db, kSyncPointKey); }

cli::Result<void> set_sync_point(Connection& db, std::string_view commit_hex) {
  return set_meta(db, kSyncPointKey, commit_hex);
}

cli::Result<std::optional<std::string>> pending_switch(Connection& db) {
  auto branch = get_meta(db, kPendingSwitchKey);
  // The empty name written to clear the marker reads as none, just like a missing row. An error
  // falls through and is returned unchanged.
  if (branch && *branch && (*branch)->empty()) return std::nullopt;
  return branch;
}

cli::Result<void> set_pending_switch(Connection& db, std::string_view branch) {
  return set_meta(db, kPendingSwitchKey, branch);
}

cli::Result<std::optional<PendingCommit>> pending_commit(Connection& db) {
  auto value = get_meta(db, kPendingCommitKey);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!*value) return std::nullopt;
  // The value has the form parent:tree, split at the first colon. "ab:cd" gives parent "ab" and
  // tree "cd", and ":cd" gives an empty parent, as for a branch's first commit. The empty string
  // that set_pending_commit writes for none has no colon and so reads as none.
  const auto colon = (*value)->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return PendingCommit{(*value)->substr(0, colon), (*value)->substr(colon + 1)};
}

cli::Result<void> set_pending_commit(Connection& db, const std::optional<PendingCommit>& commit) {
  return set_meta(db, kPendingCommitKey, commit ? fmt::format("{}:{}", commit->parent_hex, commit->tree_hex) : "");
}

cli::Result<bool> clone_unfinished(Connection& db) {
  auto marked = get_meta(db, kUnfinishedCloneKey);
  if (!marked) return std::unexpected(std::move(marked.error()));
  // The test is for a non-empty value, not for "1", so clearing has to write the empty string; "0"
  // would still count as unfinished.
  return *marked && !(*marked)->empty();
}

cli::Result<void> set_clone_unfinished(Connection& db, bool unfinished) {
  return set_meta(db, kUnfinishedCloneKey, unfinished ? "1" : "");
}

// --- working_copy ---

cli::Result<std::optional<Tracked>> working_copy_row(Connection& db, const std::string& path) {
  auto stmt = bound(db, kWorkingCopyRow, {path});
  auto row = stmt ? stmt->step() : std::unexpected(stmt.error());
  if (!row) return std::unexpected(sql_cause(row.error()));
  if (!*row) return std::nullopt;
  auto hash = read_doc_hash(*stmt, 0);
  if (!hash) return std::unexpected(std::move(hash.error()).context("failed to read working_copy row"));
  return Tracked{*hash};
}

cli::Result<std::vector<std::pair<std::string, std::optional<ContentHash>>>> working_copy_rows(Connection& db) {
  std::vector<std::pair<std::string, std::optional<ContentHash>>> rows;
  auto done = for_each_row(db, kWorkingCopyRows, "failed to query working_copy", "failed to read working_copy row",
                            [&](Statement& stmt) -> cli::Result<void> {
    auto hash = read_doc_hash(stmt, 1);
    if (!hash) return std::unexpected(std::move(hash.error()));
    rows.emplace_back(std::string(stmt.column_text(0)), *hash);
    return {};
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return rows;
}

// Rows with a NULL hash are dropped, so the result can be shorter than working_copy_rows; the
// order by path is kept.
cli::Result<Entries> working_copy_entries(Connection& db) {
  auto rows = working_copy_rows(db);
  if (!rows) return std::unexpected(std::move(rows.error()));
  Entries entries;
  for (const auto& [path, hash] : *rows)
    if (hash) entries.emplace_back(path, *hash);
  return entries;
}

// The old rows are gone before the first insert, so a failure halfway loses them unless the
// caller's transaction rolls back.
cli::Result<void> replace_working_copy(Connection& db, const Entries& entries) {
  if (auto cleared = db.execute_batch(kClearWorkingCopy); !cleared)
    return std::unexpected(sql_cause(cleared.error()).context("failed to clear working_copy"));
  auto insert = db.prepare(kInsertWorkingCopy);
  if (!insert) return std::unexpected(sql_cause(insert.error()).context("failed to update working_copy"));
  for (const auto& [path, hash] : entries) {
    // SQLite refuses to bind to a statement that has been stepped and not reset, so the reused
    // statement is reset before its values are set.
    insert->reset();
    auto ran = insert->bind_text(1, path);
    // Each step runs only if the one before it succeeded, so `ran` ends up with the first failure.
    if (ran) ran = insert->bind_blob(2, hash.bytes());
    if (ran) ran = insert->run();
    if (!ran) return std::unexpected(sql_cause(ran.error()).context("failed to update working_copy"));
  }
  return {};
}

// --- staging ---

cli::Result<std::vector<StagedRow>> staged_rows(Connection& db) {
  std::vector<StagedRow> rows;
  auto done = for_each_row(db, kStagedRows, "failed to query staging", "failed to read staging row",
                            [&](Statement& stmt) -> cli::Result<void> {
    auto hash = read_doc_hash(stmt, 2);
    if (!hash) return std::unexpected(std::move(hash.error()));
    rows.push_back({std::string(stmt.column_text(0)), std::string(stmt.column_text(1)), *hash});
    return {};
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return rows;
}

cli::Result<std::int64_t> count_staged(Connection& db) {
  auto staged = count(db, kCountStaged, {});
  if (!staged) return std::unexpected(std::move(staged.error()).context("failed to check staging"));
  return *staged;
}

// An `action` outside the words allowed by the table's CHECK fails when the statement runs. The
// path and action are bound as text by `bound`, the hash separately as a blob, the type that
// read_doc_hash demands when the row is read back.
cli::Result<void> stage_row(Connection& db, const std::string& path, std::string_view action,
                            const ContentHash& hash) {
  auto stmt = bound(db, kStage, {path, action});
  auto ran = stmt ? stmt->bind_blob(3, hash.bytes()) : std::unexpected(stmt.error());
  if (ran) ran = stmt->run();
  if (!ran) return std::unexpected(sql_cause(ran.error()).context("failed to update staging"));
  return {};
}

cli::Result<void> stage_deletion(Connection& db, const std::string& path) {
  return execute(db, kStageDeletion, {path}, "failed to stage deletion");
}

cli::Result<void> unstage_row(Connection& db, const std::string& path) {
  return execute(db, kUnstage, {path}, "failed to remove from staging");
}

// `used` should hold rows as staged_rows returned them, since action and hash are compared with
// the table. A row that no longer matches deletes nothing and is not an error.
cli::Result<void> unstage_unchanged(Connection& db, const std::vector<StagedRow>& used) {
  auto remove = db.prepare(kUnstageUnchanged);
  if (!remove) return std::unexpected(sql_cause(remove.error()).context("failed to clear staging"));
  for (const StagedRow& row : used) {
    remove->reset();
    auto ran = remove->bind_text(1, row.path);
    if (ran) ran = remove->bind_text(2, row.action);
    // NULL has to be bound explicitly for a row without a hash: the statement is reused, and a
    // reset keeps the hash bound for the previous row.
    if (ran) ran = row.hash ? remove->bind_blob(3, row.hash->bytes()) : remove->bind_null(3);
    if (ran) ran = remove->run();
    if (!ran) return std::unexpected(sql_cause(ran.error()).context("failed to clear staging"));
  }
  return {};
}

cli::Result<void> record_commit(Connection& db, const CommitBase& base, const Entries& entries,
                                const std::vector<StagedRow>& used, std::string_view commit_hex) {
  // The checks and the writes share one transaction, so no other connection can change the branch
  // or sync point between them, and a failure in a later step also restores the replaced
  // working_copy rows.
  return in_transaction(db, "failed to update working_copy", [&]() -> cli::Result<void> {
    auto branch = current_branch(db);
    if (!branch) return std::unexpected(std::move(branch.error()));
    auto synced = sync_point(db);
    if (!synced) return std::unexpected(std::move(synced.error()));
    // A mismatch counts as success: the empty transaction commits and the caller gets no error. A
    // sync point that was never recorded passes, and for a first commit a recorded empty one
    // equals the empty parent_hex.
    if (*branch != base.branch || (*synced && **synced != base.parent_hex)) return {};
    if (auto r = replace_working_copy(db, entries); !r) return r;
    // This must come before the restaging below, which can turn a used row's 'add' into 'modify';
    // the row would then no longer match its copy in `used` and would stay staged.
    if (auto r = unstage_unchanged(db, used); !r) return r;
    // The rows still staged are judged against the working_copy rows just written. If a path was
    // committed as an add and staged again with other content meanwhile, its row now becomes a
    // 'modify'.
    if (auto r = execute(db, kRestage, {}, "failed to update staging"); !r) return r;
    return set_sync_point(db, commit_hex);
  });
}

// --- remotes ---

cli::Result<void> set_remote(Connection& db, const Remote& remote) {
  // A remote without a token binds NULL, so replacing a remote that had one also drops the old
  // token.
  auto stmt = bound(db, kSetRemote, {remote.name, remote.url, remote.token});
  auto ran = stmt ? stmt->run() : std::unexpected(stmt.error());
  if (!ran) return std::unexpected(sql_cause(ran.error()));
  return {};
}

cli::Result<bool> delete_remote(Connection& db, std::string_view name) {
  if (auto removed = execute(db, kDeleteRemote, {name}, "failed to remove remote"); !removed)
    return std::unexpected(std::move(removed.error()));
  // SQLite reports the rows changed by the latest completed write on this connection, so this must
  // be read before another statement writes. The name is the primary key, so the number is 0 or 1.
  return sqlite3_changes(db.handle()) > 0;
}

cli::Result<std::vector<Remote>> remotes(Connection& db) {
  std::vector<Remote> list;
  auto done = for_each_row(db, kRemotes, "failed to query remotes", "failed to read remote row",
                            [&](Statement& stmt) -> cli::Result<void> {
    std::optional<std::string> token;
    // NULL is tested first so that a remote without a token stays distinct from one whose token is
    // an empty string.
    if (!stmt.column_is_null(2)) token = std::string(stmt.column_text(2));
    list.push_back({std::string(stmt.column_text(0)), std::string(stmt.column_text(1)), std::move(token)});
    return {};
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return list;
}

cli::Result<std::optional<Remote>> find_remote(Connection& db, std::string_view name) {
  auto stmt = bound(db, kFindRemote, {name});
  auto row = stmt ? stmt->step() : std::unexpected(stmt.error());
  if (!row) return std::unexpected(sql_cause(row.error()).context("failed to query remotes"));
  if (!*row) return std::nullopt;
  std::optional<std::string> token;
  // The query does not select the name, so url is column 0 and token column 1, one lower than in
  // `remotes`.
  if (!stmt->column_is_null(1)) token = std::string(stmt->column_text(1));
  return Remote{std::string(name), std::string(stmt->column_text(0)), std::move(token)};
}

}  // namespace korvane::repo::tables
