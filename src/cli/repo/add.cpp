#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <cerrno>
#include <cstring>

#include "cli/handlers.hpp"
#include "cli/repo/database.hpp"
#include "cli/repo/import_ahead.hpp"
#include "cli/repo/staging.hpp"
#include "cli/repo/store.hpp"
#include "cli/repo/tables.hpp"
#include "xml/utf8.hpp"

namespace korvane::repo::staging {

namespace {

namespace fs = std::filesystem;

// Lenient: scan the current directory and skip files that do not import.
enum class Mode { Lenient, Strict };

Mode mode_of(const std::vector<Path>& files) {
  if (files.empty()) return Mode::Lenient;
  if (files.size() == 1 && files[0].lexically_normal() == Path(".").lexically_normal()) return Mode::Lenient;
  return Mode::Strict;
}

cli::Result<std::vector<Path>> files_to_add(const std::vector<Path>& args, const Path& cwd, Mode mode) {
  if (mode == Mode::Lenient) return collect_xml_files(cwd);
  std::vector<Path> out;
  for (const Path& arg : args) {
    const Path full = full_path(cwd, arg);
    std::error_code ec;
    const auto status = fs::status(full, ec);
    if (ec || !fs::exists(status)) return std::unexpected(cli::Error(fmt::format("path not found: {}", full.string())));
    if (!fs::is_directory(status)) {
      out.push_back(full);
      continue;
    }
    auto found = collect_xml_files(full);
    if (!found) return std::unexpected(std::move(found.error()));
    out.insert(out.end(), found->begin(), found->end());
  }
  return out;
}

boost::asio::awaitable<cli::Result<void>> add_files(Connection& db, Path db_path, std::vector<Path> files, Path root,
                                                    Mode mode, cli::Console& console) {
  auto repo = open_repo(db_path);
  if (!repo) co_return std::unexpected(std::move(repo.error()));
  auto ahead = co_await import_ahead(files, repo->store());
  for (const Path& file : files) {
    auto prepared = co_await ahead.next();
    auto path = require_working_copy_path(root, file);
    if (!path) co_return std::unexpected(std::move(path.error()));
    if (auto bad = unstorable_name(root, file)) {
      const std::string shown = korvane_xml::utf8::decode_lossy(file.string());
      if (mode == Mode::Strict) co_return std::unexpected(cli::Error(fmt::format("cannot stage {}: {}", shown, *bad)));
      console.err << fmt::format("warning: skipping {}: {}\n", shown, *bad);
      continue;
    }
    if (!prepared) co_return std::unexpected(std::move(prepared.error()));
    const auto warning = *prepared ? unstored_warning(*path, (*prepared)->unstored) : std::nullopt;
    auto written = co_await write_prepared(std::move(*prepared), file);
    if (!written) co_return std::unexpected(std::move(written.error()));
    auto& hash = *written;
    if (!hash) {
      if (mode == Mode::Strict)
        co_return std::unexpected(cli::from(hash.error()).context(fmt::format("failed to import {}", file.string())));
      console.err << fmt::format("warning: skipping {}: {}\n", file.string(), hash.error().display());
      continue;
    }
    auto tracked = tables::working_copy_row(db, *path);
    if (!tracked) co_return std::unexpected(std::move(tracked.error()));
    if (auto r = tables::stage_row(db, *path, *tracked ? "modify" : "add", *hash); !r) co_return r;
    console.out << fmt::format("staged: {}\n", *path);
    if (warning) console.err << *warning;
  }
  co_return cli::Result<void>{};
}

}  // namespace

cli::Outcome cmd_add(const cli::Command::Add& args, cli::Console& console) {
  auto cwd = current_dir();
  if (!cwd) return std::unexpected(std::move(cwd.error()));
  auto repo = discover_repo(*cwd);
  if (!repo) return std::unexpected(std::move(repo.error()));
  const Mode mode = mode_of(args.files);
  auto files = files_to_add(args.files, *cwd, mode);
  if (!files) return std::unexpected(std::move(files.error()));
  auto db = open_cli_db(repo->db);
  if (!db) return std::unexpected(std::move(db.error()));
  auto added = block_on(add_files(*db, repo->db, std::move(*files), repo->root, mode, console));
  if (!added) return std::unexpected(std::move(added.error()));
  return cli::ExitStatus::Success;
}

}  // namespace korvane::repo::staging
