/*
 * Finds the repository database, creates its file and opens the command-line connection to it.
 * open_current_repo chains the steps: the current directory, the search upwards for the database,
 * then open_cli_db. Opening follows a fixed order: the file is made first if the caller allows
 * that, then opened, then checked for the expected tables, and only then migrated.
 */
#include "cli/repo/database.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <fmt/format.h>

#include "cli/repo/tables.hpp"
#include "repo/store/sqlite/sqlite.hpp"

namespace korvane::repo {

namespace {

// Whether the file holds what `require` asks for; its SQLite error otherwise.
cli::Result<void> check_tables(Connection& db, Require require) {
  // The command-line table satisfies both remaining requirements, so the object table is looked up
  // only for KorvaneDb. A file with `objects` but no `cli_meta` passes as KorvaneDb and fails as
  // Repository.
  if (require == Require::Nothing) return {};
  auto cli_tables = tables::has_table(db, "cli_meta");
  if (!cli_tables) return std::unexpected(std::move(cli_tables.error()));
  if (*cli_tables) return {};
  if (require == Require::Repository) return std::unexpected(cli::Error("not a korvane repository (no cli_meta table)"));
  auto store_tables = tables::has_table(db, "objects");
  if (!store_tables) return std::unexpected(std::move(store_tables.error()));
  if (*store_tables) return {};
  return std::unexpected(cli::Error("not a korvane database (no cli_meta or objects table)"));
}

}  // namespace

cli::Error sql_cause(const korvane_repo::error::Error& error) {
  // Storage errors give their bare message, other kinds their display text; callers add their own
  // context.
  return cli::Error(error.kind() == korvane_repo::error::ErrorKind::Storage ? error.message() : error.display());
}

cli::Result<Path> current_dir() {
  std::error_code ec;
  Path cwd = std::filesystem::current_path(ec);
  if (ec) return std::unexpected(cli::Error(ec.message()).context("failed to get CWD"));
  return cwd;
}

bool holds_repository(const Path& dir) {
  std::error_code ec;
  // A failed lookup, such as a directory that may not be searched, counts as no repository.
  return std::filesystem::exists(dir / kDatabaseName, ec);
}

bool inside_nested_repository(const Path& root, const Path& path) {
  Path at = root;
  // For root /r and path /r/a/b this tests /r/a and then /r/a/b, never /r itself. A path equal to
  // the root gives ".", which is skipped, so the answer is false.
  for (const Path& part : path.lexically_relative(root)) {
    if (part.empty() || part == ".") continue;
    at /= part;
    if (holds_repository(at)) return true;
  }
  return false;
}

cli::Result<RepoLocation> discover_repo(const Path& start) {
  Path dir = start;
  while (true) {
    if (holds_repository(dir)) return RepoLocation{dir, dir / kDatabaseName};
    // The directory is tested before this stop, so from /a/b the search covers /a/b, /a and /
    // itself. A relative start ends when its parent becomes empty.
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
  // An existing file counts as success and keeps the mode it has.
  return ec == std::errc::file_exists ? std::error_code() : ec;
}

cli::Result<Connection> open_cli_db(const Path& db, Require require) {
  const std::string failure = fmt::format("failed to open {}", db.string());
  // Without the create flag a missing file is an error. NOMUTEX means that the connection must not
  // be used by two threads at once.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  if (require == Require::Nothing) {
    // Made before SQLite opens it, since SQLite would create the file with its own default mode.
    if (auto ec = create_private_file(db)) return std::unexpected(cli::Error(ec.message()).context(failure));
    flags |= SQLITE_OPEN_CREATE;
  }
  // The repository database waits for another process's lock as long as a store does.
  const auto busy_timeout = korvane_repo::store::sqlite::StoreOptions{}.busy_timeout;
  auto conn = Connection::open(
      db.string(), {.flags = flags, .busy_timeout_ms = static_cast<int>(busy_timeout.count()), .cache_capacity = 8});
  if (!conn) return std::unexpected(sql_cause(conn.error()).context(failure));
  // Must come before migrate_schema, which would otherwise change a file that belongs to something
  // else.
  if (auto checked = check_tables(*conn, require); !checked)
    return std::unexpected(std::move(checked.error()).context(failure));
  if (auto migrated = tables::migrate_schema(*conn); !migrated) return std::unexpected(std::move(migrated.error()));
  return std::move(*conn);
}

cli::Result<OpenedRepo> open_current_repo() {
  auto cwd = current_dir();
  if (!cwd) return std::unexpected(std::move(cwd.error()));
  auto location = discover_repo(*cwd);
  if (!location) return std::unexpected(std::move(location.error()));
  // Requires the command-line tables by default. The search went by file name alone, so a nearest
  // file without them is an error, and directories further up are not tried.
  auto db = open_cli_db(location->db);
  if (!db) return std::unexpected(std::move(db.error()));
  return OpenedRepo{std::move(*cwd), std::move(*location), std::move(*db)};
}

}  // namespace korvane::repo
