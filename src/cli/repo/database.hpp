// The repository database as the command line sees it: finding it, opening its
// command-line connection (its tables are in tables.hpp) and the runtime each
// repository command builds for its async body.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <boost/asio/awaitable.hpp>

#include "cli/error.hpp"
#include "repo/model/error.hpp"
#include "repo/runtime/runtime.hpp"
#include "repo/store/sqlite/connection.hpp"

namespace korvane::repo {

using Path = std::filesystem::path;
using Connection = korvane_repo::store::sqlite::Connection;

inline constexpr std::string_view kDatabaseName = ".korvane.db";

struct RepoLocation {
  Path root;  // the working-copy root
  Path db;    // root / ".korvane.db"
};

// The current directory, or "failed to get CWD" around the system error.
cli::Result<Path> current_dir();

// Whether `dir` holds an entry named ".korvane.db" (links followed): the root
// of a repository.
bool holds_repository(const Path& dir);

// Whether a directory below `root` on the way to `path` (itself included)
// holds_repository: `path` is another repository's root or lies in one. Both
// paths are taken lexically, resolved alike.
bool inside_nested_repository(const Path& root, const Path& path);

// The nearest directory at or above `start` (walked lexically, unresolved)
// that holds_repository.
cli::Result<RepoLocation> discover_repo(const Path& start);

// What open_cli_db asks of the file before anything else opens it.
enum class Require {
  Nothing,     // created (mode 0600) when missing: a repository being made
  Repository,  // exists and holds the command-line tables
  KorvaneDb,   // exists and holds the command-line or the object store's tables
};

// A read-write connection to the database at `db`, its command-line tables
// migrated to the current version. A file that does not meet `require` fails
// with "failed to open {db}" unchanged: no store may then create tables in it.
cli::Result<Connection> open_cli_db(const Path& db, Require require = Require::Repository);

// The repository around the current directory, opened with open_cli_db.
struct OpenedRepo {
  Path cwd;
  RepoLocation location;
  Connection db;
};
cli::Result<OpenedRepo> open_current_repo();

// Creates an empty file of mode 0600 at `path` unless one exists; the
// repository database holds remote tokens.
std::error_code create_private_file(const Path& path);
// As create_private_file, but any entry already at `path` (a dangling link
// too) fails with EEXIST: of two commands creating one file, one wins.
std::error_code create_new_private_file(const Path& path);

// The cause of a failed SQL statement: the library's own text.
cli::Error sql_cause(const korvane_repo::error::Error& error);

// Runs `body` to completion on a multi-threaded runtime built for this call.
template <typename T>
cli::Result<T> block_on(boost::asio::awaitable<cli::Result<T>> body) {
  std::optional<korvane_repo::runtime::Runtime> runtime;
  try {
    runtime.emplace();
  } catch (const std::system_error& e) {
    return std::unexpected(cli::Error(e.what()).context("failed to create async runtime"));
  }
  return runtime->block_on(std::move(body));
}

}  // namespace korvane::repo
