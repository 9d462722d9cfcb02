/*
 * Stages files for the next commit. Under the working copy lock, the command works out the files
 * to take, then imports them one after another into the object store and records each path with
 * its content hash in the staging table. Whether the run is lenient or strict is settled once from
 * the arguments and decides if a file that cannot be imported is skipped with a warning or ends
 * the run.
 */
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
#include "cli/repo/working_copy_lock.hpp"
#include "xml/utf8.hpp"

namespace korvane::repo::staging {

namespace {

namespace fs = std::filesystem;

// Lenient: scan the current directory and skip files that do not import.
enum class Mode { Lenient, Strict };

Mode mode_of(const std::vector<Path>& files) {
  if (files.empty()) return Mode::Lenient;
  // Normalising makes spellings such as "./" and "sub/.." count as ".". Two arguments, even ". .",
  // are strict.
  if (files.size() == 1 && files[0].lexically_normal() == Path(".").lexically_normal()) return Mode::Lenient;
  return Mode::Strict;
}

constexpr std::string_view kLinkOut = "warning: skipping {}: the link leads outside the repository\n";

// The files to stage, and the links out of the working copy that were not followed.
cli::Result<Scan> files_to_add(const std::vector<Path>& args, const Path& cwd, const Path& root, Mode mode) {
  // The arguments can be ignored here, as lenient mode means there are none or just the current
  // directory.
  if (mode == Mode::Lenient) return collect_xml_files(root, cwd);
  Scan out;
  for (const Path& arg : args) {
    const Path full = full_path(cwd, arg);
    std::error_code ec;
    // The status call follows links, so a link to a regular file counts as a file. The first
    // argument that fails ends the collection, before any file has been staged.
    const auto status = fs::status(full, ec);
    if (ec || !fs::exists(status)) return std::unexpected(cli::Error(fmt::format("path not found: {}", full.string())));
    if (fs::is_regular_file(status)) {
      out.files.push_back(full);
      continue;
    }
    // A pipe or a device would never end.
    if (!fs::is_directory(status))
      return std::unexpected(cli::Error(fmt::format("not a regular file: {}", full.string())));
    auto found = collect_xml_files(root, full);
    if (!found) return std::unexpected(std::move(found.error()));
    // Results are appended in argument order without removing duplicates, so a file named twice is
    // listed twice.
    out.files.insert(out.files.end(), found->files.begin(), found->files.end());
    out.links_out.insert(out.links_out.end(), found->links_out.begin(), found->links_out.end());
  }
  return out;
}

// Handles the files strictly in order, pairing each with the next result from import_ahead, which
// was given the same list.
boost::asio::awaitable<cli::Result<void>> add_files(Connection& db, Path db_path, std::vector<Path> files, Path root,
                                                    Mode mode, cli::Console& console) {
  auto repo = open_repo(db_path);
  if (!repo) co_return std::unexpected(std::move(repo.error()));
  auto ahead = co_await import_ahead(files, repo->store());
  for (const Path& file : files) {
    // Must run once per file and before any continue. If a skipped file left its result behind,
    // the next file would be paired with the wrong content.
    auto prepared = co_await ahead.next();
    auto path = require_working_copy_path(root, file);
    if (!path) co_return std::unexpected(std::move(path.error()));
    if (auto bad = unstorable_name(root, file)) {
      const std::string shown = korvane_xml::utf8::decode_lossy(file.string());
      if (mode == Mode::Strict) co_return std::unexpected(cli::Error(fmt::format("cannot stage {}: {}", shown, *bad)));
      console.err << fmt::format("warning: skipping {}: {}\n", shown, *bad);
      continue;
    }
    // Checked after the name, so a file with an unstorable name is reported for its name even if
    // preparing it failed too. A failure here ends the run in both modes.
    if (!prepared) co_return std::unexpected(std::move(prepared.error()));
    // Built now because the prepared document is moved away on the next step, but printed only
    // after the file has been staged.
    const auto warning = *prepared ? unstored_warning(*path, (*prepared)->unstored) : std::nullopt;
    auto written = co_await write_prepared(std::move(*prepared), file);
    if (!written) co_return std::unexpected(std::move(written.error()));
    auto& hash = *written;
    // There are two layers of failure. The outer one, handled above, ends the run in either mode;
    // this inner one concerns the single file, and lenient mode moves on to the next.
    if (!hash) {
      if (mode == Mode::Strict)
        co_return std::unexpected(cli::from(hash.error()).context(fmt::format("failed to import {}", file.string())));
      console.err << fmt::format("warning: skipping {}: {}\n", file.string(), hash.error().display());
      continue;
    }
    // A path that already has a working copy row is staged as "modify", one without a row as
    // "add".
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
  // Staging must not straddle a revert or a checkout of the same files.
  auto lock = WorkingCopyLock::take(repo->root, "add");
  // The lock object lives until the function returns, so it covers the scan, the import and the
  // staging alike. Keep it a named local: a temporary would release it at once.
  if (!lock) return std::unexpected(std::move(lock.error()));
  const Mode mode = mode_of(args.files);
  auto scan = files_to_add(args.files, *cwd, repo->root, mode);
  if (!scan) return std::unexpected(std::move(scan.error()));
  for (const Path& link : scan->links_out)
    console.err << fmt::format(kLinkOut, korvane_xml::utf8::decode_lossy(link.string()));
  auto db = open_cli_db(repo->db);
  if (!db) return std::unexpected(std::move(db.error()));
  // Only the file list is moved out of the scan; the skipped links have been reported by then.
  // Waiting here keeps the connection and console valid for the coroutine, which holds them by
  // reference.
  auto added = block_on(add_files(*db, repo->db, std::move(scan->files), repo->root, mode, console));
  if (!added) return std::unexpected(std::move(added.error()));
  return cli::ExitStatus::Success;
}

}  // namespace korvane::repo::staging
