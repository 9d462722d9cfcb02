#include "cli/repo/database.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <fmt/format.h>

#include "repo/store/sqlite/sqlite.hpp"

namespace korvane::repo {

namespace {

constexpr std::string_view kCreateTables =
    "CREATE TABLE IF NOT EXISTS cli_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS working_copy (file_path TEXT PRIMARY KEY, doc_hash BLOB);"
    "CREATE TABLE IF NOT EXISTS staging (file_path TEXT PRIMARY KEY, "
    "action TEXT NOT NULL CHECK(action IN ('add', 'modify', 'delete')), doc_hash BLOB);"
    "CREATE TABLE IF NOT EXISTS remotes (name TEXT PRIMARY KEY, url TEXT NOT NULL, token TEXT);";

// Runs one statement with text parameters ?1, ?2, … ; `context` wraps a failure.
cli::Result<void> execute(Connection& db, std::string_view sql, std::initializer_list<std::string_view> params,
                          std::string context) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(sql_cause(stmt.error()).context(std::move(context)));
  int index = 1;
  for (std::string_view param : params) {
    if (auto bound = stmt->bind_text(index++, param); !bound)
      return std::unexpected(sql_cause(bound.error()).context(std::move(context)));
  }
  if (auto ran = stmt->run(); !ran) return std::unexpected(sql_cause(ran.error()).context(std::move(context)));
  return {};
}

cli::Result<bool> has_table(Connection& db, std::string_view name) {
  auto stmt = db.prepare("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1");
  auto row = stmt ? stmt->bind_text(1, name) : std::unexpected(stmt.error());
  auto found = row ? stmt->step() : std::unexpected(row.error());
  if (!found) return std::unexpected(sql_cause(found.error()));
  return *found && stmt->column_int64(0) > 0;
}

// Whether the file holds what `require` asks for; its SQLite error otherwise.
cli::Result<void> check_tables(Connection& db, Require require) {
  if (require == Require::Nothing) return {};
  auto cli_tables = has_table(db, "cli_meta");
  if (!cli_tables) return std::unexpected(std::move(cli_tables.error()));
  if (*cli_tables) return {};
  if (require == Require::Repository) return std::unexpected(cli::Error("not a korvane repository (no cli_meta table)"));
  auto store_tables = has_table(db, "objects");
  if (!store_tables) return std::unexpected(std::move(store_tables.error()));
  if (*store_tables) return {};
  return std::unexpected(cli::Error("not a korvane database (no cli_meta or objects table)"));
}

}  // namespace

cli::Error sql_cause(const korvane_repo::error::Error& error) {
  return cli::Error(error.kind() == korvane_repo::error::ErrorKind::Storage ? error.message() : error.display());
}

cli::Result<Path> current_dir() {
  std::error_code ec;
  Path cwd = std::filesystem::current_path(ec);
  if (ec) return std::unexpected(cli::Error(ec.message()).context("failed to get CWD"));
  return cwd;
}

cli::Result<RepoLocation> discover_repo(const Path& start) {
  Path dir = start;
  while (true) {
    Path db = dir / kDatabaseName;
    std::error_code ec;
    if (std::filesystem::exists(db, ec)) return RepoLocation{dir, std::move(db)};
    if (!dir.has_relative_path()) break;
    Path parent = dir.parent_path();
    if (parent == dir || parent.empty()) break;
    dir = std::move(parent);
  }
  return std::unexpected(cli::Error("not a korvane repository (no .korvane.db found)"));
}

std::error_code create_new_private_file(const Path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::error_code(errno, std::generic_category());
  ::close(fd);
  return {};
}

std::error_code create_private_file(const Path& path) {
  const auto ec = create_new_private_file(path);
  return ec == std::errc::file_exists ? std::error_code() : ec;
}

cli::Result<Connection> open_cli_db(const Path& db, Require require) {
  const std::string failure = fmt::format("failed to open {}", db.string());
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  if (require == Require::Nothing) {
    if (auto ec = create_private_file(db)) return std::unexpected(cli::Error(ec.message()).context(failure));
    flags |= SQLITE_OPEN_CREATE;
  }
  // The repository database waits for another process's lock as long as a store does.
  const auto busy_timeout = korvane_repo::store::sqlite::StoreOptions{}.busy_timeout;
  auto conn = Connection::open(
      db.string(), {.flags = flags, .busy_timeout_ms = static_cast<int>(busy_timeout.count()), .cache_capacity = 8});
  if (!conn) return std::unexpected(sql_cause(conn.error()).context(failure));
  if (auto checked = check_tables(*conn, require); !checked)
    return std::unexpected(std::move(checked.error()).context(failure));
  if (auto migrated = schema::migrate_schema(*conn); !migrated) return std::unexpected(std::move(migrated.error()));
  return std::move(*conn);
}

cli::Result<OpenedRepo> open_current_repo() {
  auto cwd = current_dir();
  if (!cwd) return std::unexpected(std::move(cwd.error()));
  auto location = discover_repo(*cwd);
  if (!location) return std::unexpected(std::move(location.error()));
  auto db = open_cli_db(location->db);
  if (!db) return std::unexpected(std::move(db.error()));
  return OpenedRepo{std::move(*cwd), std::move(*location), std::move(*db)};
}

}  // namespace korvane::repo

namespace korvane::repo::schema {

cli::Result<void> init_cli_schema(Connection& db, bool bare) {
  if (auto created = db.execute_batch(kCreateTables); !created)
    return std::unexpected(sql_cause(created.error()).context("failed to create CLI tables"));
  if (auto r = execute(db, "INSERT OR IGNORE INTO cli_meta (key, value) VALUES ('schema_version', '2')", {},
                       "failed to set schema_version");
      !r)
    return r;
  if (auto r = execute(db, "INSERT OR IGNORE INTO cli_meta (key, value) VALUES ('bare', ?1)", {bare ? "1" : "0"},
                       "failed to set bare flag");
      !r)
    return r;
  return execute(db, "INSERT OR IGNORE INTO cli_meta (key, value) VALUES ('current_branch', 'main')", {},
                 "failed to set current_branch");
}

cli::Result<void> migrate_schema(Connection& db) {
  auto tables = has_table(db, "cli_meta");
  if (!tables) return std::unexpected(std::move(tables.error()).context("failed to read schema_version"));
  if (!*tables) return {};
  auto version = get_meta(db, "schema_version");
  if (!version) return std::unexpected(std::move(version.error()));
  const std::string value = version->value_or("1");
  if (value == "2") return {};
  if (value != "1") return std::unexpected(cli::Error(fmt::format("unknown schema_version '{}'", value)));
  if (auto r = execute(db, "ALTER TABLE remotes ADD COLUMN token TEXT;", {},
                       "migration v1->v2: failed to add token column");
      !r)
    return r;
  return set_meta(db, "schema_version", "2");
}

cli::Result<std::optional<std::string>> get_meta(Connection& db, std::string_view key) {
  const std::string failure = fmt::format("failed to read cli_meta key '{}'", key);
  auto stmt = db.prepare("SELECT value FROM cli_meta WHERE key = ?1");
  if (!stmt) return std::unexpected(sql_cause(stmt.error()).context(failure));
  if (auto bound = stmt->bind_text(1, key); !bound) return std::unexpected(sql_cause(bound.error()).context(failure));
  auto row = stmt->step();
  if (!row) return std::unexpected(sql_cause(row.error()).context(failure));
  if (!*row) return std::nullopt;
  return std::string(stmt->column_text(0));
}

cli::Result<void> set_meta(Connection& db, std::string_view key, std::string_view value) {
  return execute(db, "INSERT OR REPLACE INTO cli_meta (key, value) VALUES (?1, ?2)", {key, value},
                 "failed to update cli_meta");
}

cli::Result<std::string> current_branch(Connection& db) {
  auto branch = get_meta(db, "current_branch");
  if (!branch) return std::unexpected(std::move(branch.error()));
  return branch->value_or("main");
}

}  // namespace korvane::repo::schema
