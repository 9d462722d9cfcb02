#include <fmt/format.h>

#include <filesystem>

#include "cli/handlers.hpp"
#include "cli/repo/database.hpp"
#include "cli/repo/staging.hpp"

namespace korvane::repo::staging {

namespace {

namespace fs = std::filesystem;

cli::Result<void> run_path(Connection& db, std::string_view sql, const std::string& path, std::string context) {
  auto stmt = db.prepare(sql);
  auto ran = stmt ? stmt->bind_text(1, path) : std::unexpected(stmt.error());
  if (ran) ran = stmt->run();
  if (!ran) return std::unexpected(sql_cause(ran.error()).context(std::move(context)));
  return {};
}

cli::Result<void> remove_file(const Path& full) {
  std::error_code ec;
  if (!fs::exists(fs::status(full, ec))) return {};  // nothing on disk
  if (fs::is_directory(full) || !fs::remove(full, ec) || ec) {
    if (!ec) ec = std::make_error_code(std::errc::is_a_directory);
    return std::unexpected(cli::Error(ec.message()).context(fmt::format("failed to remove {}", full.string())));
  }
  return {};
}

}  // namespace

cli::Outcome cmd_rm(const cli::Command::Rm& args, cli::Console& console) {
  auto opened = open_current_repo();
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto& [cwd, repo, db] = *opened;
  for (const Path& arg : args.files) {
    const Path full = full_path(cwd, arg);
    auto path = require_working_copy_path(repo.root, full);
    if (!path) return std::unexpected(std::move(path.error()));
    if (args.cached) {
      if (auto r = run_path(db, "DELETE FROM staging WHERE file_path = ?1", *path, "failed to remove from staging"); !r)
        return std::unexpected(std::move(r.error()));
      console.out << fmt::format("unstaged: {}\n", *path);
      continue;
    }
    if (auto r = run_path(db, "INSERT OR REPLACE INTO staging (file_path, action, doc_hash) VALUES (?1, 'delete', NULL)",
                          *path, "failed to stage deletion");
        !r)
      return std::unexpected(std::move(r.error()));
    if (auto r = remove_file(full); !r) return std::unexpected(std::move(r.error()));
    console.out << fmt::format("deleted: {}\n", *path);
  }
  return cli::ExitStatus::Success;
}

}  // namespace korvane::repo::staging
