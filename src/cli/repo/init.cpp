#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "cli/handlers.hpp"
#include "cli/repo/database.hpp"
#include "cli/repo/store.hpp"
#include "cli/repo/tables.hpp"
#include "cli/repo/working_copy.hpp"

namespace korvane::repo::init {

namespace {

namespace fs = std::filesystem;

cli::Result<void> make_directories(const Path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(cli::Error(ec.message()).context(fmt::format("failed to create directory {}", dir.string())));
  return {};
}

// The object store's tables first, then the command-line tables, in a new file
// of mode 0600; `exists` is the error when an entry got there first.
cli::Result<void> create_database(const Path& db, bool bare, std::string_view store_failure, cli::Error exists) {
  const std::string failure = fmt::format(fmt::runtime(store_failure), db.string());
  if (auto ec = create_new_private_file(db)) {
    if (ec == std::errc::file_exists) return std::unexpected(std::move(exists));
    return std::unexpected(cli::Error(ec.message()).context(failure));
  }
  if (auto store = open_repo(db); !store) return std::unexpected(std::move(store.error()).context(failure));
  auto conn = open_cli_db(db, Require::Nothing);
  if (!conn) return std::unexpected(std::move(conn.error()));
  if (auto made = tables::init_cli_schema(*conn, bare); !made || bare) return made;
  // A new working copy is in line with its branch, which has no commit yet.
  return branch::record_sync_point(*conn, std::nullopt);
}

// Whether metadata can be read for `path` (links followed).
bool path_exists(const Path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  return !ec && fs::exists(status);
}

// Whether an entry named `path` exists: a dangling link counts.
bool entry_exists(const Path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  return !ec && fs::exists(status);
}

}  // namespace

cli::Outcome cmd_init(const cli::Path& path, cli::Console& console) {
  if (!path_exists(path)) {
    if (auto made = make_directories(path); !made) return std::unexpected(std::move(made.error()));
  }
  const Path db = path / kDatabaseName;
  cli::Error exists(fmt::format("repository already exists at {}", db.string()));
  if (entry_exists(db)) return std::unexpected(std::move(exists));
  if (auto created = create_database(db, false, "failed to create store at {}", std::move(exists)); !created)
    return std::unexpected(std::move(created.error()));
  console.out << fmt::format("Initialized korvane repository in {}\n", path.string());
  return cli::ExitStatus::Success;
}

cli::Outcome cmd_init_bare(const cli::Path& bare, cli::Console& console) {
  cli::Error exists(fmt::format("file already exists: {}", bare.string()));
  if (entry_exists(bare)) return std::unexpected(std::move(exists));
  const Path parent = bare.parent_path();
  if (!parent.empty() && !path_exists(parent)) {
    if (auto made = make_directories(parent); !made) return std::unexpected(std::move(made.error()));
  }
  if (auto created = create_database(bare, true, "failed to create bare store at {}", std::move(exists)); !created)
    return std::unexpected(std::move(created.error()));
  console.out << fmt::format("Initialized bare korvane repository at {}\n", bare.string());
  return cli::ExitStatus::Success;
}

}  // namespace korvane::repo::init
