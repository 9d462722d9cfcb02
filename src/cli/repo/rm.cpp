/*
 * Removes the files named on the command line: by default each one's deletion is staged and the
 * file deleted from disk, while `cached` drops only the staging row and leaves the disk alone. The
 * command makes two passes over its arguments. The first turns each into a Target and, unless
 * `cached` is set, runs check_removable on it; the second makes the changes, so a refused argument
 * stops the command while nothing has changed yet. Whether a file may go is judged by comparing
 * its document hash with the one recorded in the working-copy table.
 */
#include <fmt/format.h>

#include <filesystem>

#include "cli/handlers.hpp"
#include "cli/repo/below_root.hpp"
#include "cli/repo/database.hpp"
#include "cli/repo/staging.hpp"
#include "cli/repo/tables.hpp"
#include "cli/repo/working_copy_lock.hpp"
#include "xml/utf8.hpp"

namespace korvane::repo::staging {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHidden = "refusing to remove {}: hidden paths are never tracked";
constexpr std::string_view kNotCommitted = "refusing to remove {}: the file is not committed";
constexpr std::string_view kChanged = "refusing to remove {}: the file differs from its committed version";
// The second placeholder takes the reason that unstorable_name gives; the other messages have no
// place for one and ignore it.
constexpr std::string_view kUnstorable = "refusing to remove {}: {}";

// One argument in two forms: `full` reaches the file on disk, `path` is the key of its table rows.
// cmd_rm fills `path` once the file is known to lie inside the root.
struct Target {
  Path full;
  std::string path;  // working-copy path
};

cli::Error refusal(std::string_view format, const std::string& path, std::string_view reason = {}) {
  return cli::Error(fmt::format(fmt::runtime(format), path, reason));
}

// Tests the start of each segment in turn. For "a/.b/c" the first segment passes, "a/" is cut off,
// and ".b/c" starts with a dot, so a hidden directory hides what lies below it.
bool is_hidden(std::string_view path) {
  while (true) {
    if (path.starts_with('.')) return true;
    const std::size_t slash = path.find('/');
    if (slash == std::string_view::npos) return false;
    path.remove_prefix(slash + 1);
  }
}

// Whether the file holds exactly the document recorded for its path.
cli::Result<bool> matches_committed(Connection& db, const Target& target) {
  auto recorded = tables::working_copy_row(db, target.path);
  if (!recorded) return std::unexpected(std::move(recorded.error()));
  if (!*recorded) return std::unexpected(refusal(kNotCommitted, target.path));
  const auto& committed = (*recorded)->hash;
  // A row without a hash gives false, and so does a file that cannot be read or parsed, since
  // document_hash is then empty and an empty optional equals no hash. Both end in a refusal.
  return committed && document_hash(target.full) == *committed;
}

// Fails, naming the file, when deleting it could lose anything: a hidden path,
// a path that leads outside the working copy through a link, a directory, or a
// file that is not exactly its committed version. A missing file passes, and
// so does a directory standing where a tracked file was.
cli::Result<void> check_removable(Connection& db, const Path& root, const Target& target) {
  if (is_hidden(target.path)) return std::unexpected(refusal(kHidden, target.path));
  auto below = below_root::Root::open(root);
  auto walked = below ? below->walk(below_root::split(target.path).dirs) : std::unexpected(std::move(below.error()));
  if (walked && walked->stop == below_root::Walk::Stop::Outside)
    return std::unexpected(cli::Error(fmt::format("{} is outside the repository", target.full.string())));
  if (!walked || walked->stop != below_root::Walk::Stop::None) return {};  // no directory, so no file
  std::error_code ec;
  const auto status = fs::status(target.full, ec);
  if (ec || !fs::exists(status)) return {};
  if (fs::is_directory(status)) {
    // A tracked file replaced by a directory: its deletion is staged, the directory stays.
    auto recorded = tables::working_copy_row(db, target.path);
    if (!recorded) return std::unexpected(std::move(recorded.error()));
    if (*recorded) return {};
    return std::unexpected(cli::Error(std::make_error_code(std::errc::is_a_directory).message())
                               .context(fmt::format("failed to remove {}", target.full.string())));
  }
  // An untracked file fails inside this call with kNotCommitted; a tracked one that differs comes
  // back as false and gets kChanged below.
  auto same = matches_committed(db, target);
  if (!same) return std::unexpected(std::move(same.error()));
  if (!*same) return std::unexpected(refusal(kChanged, target.path));
  return {};
}

cli::Result<void> remove_file(const Path& full) {
  std::error_code ec;
  const auto status = fs::status(full, ec);
  // A directory has to be left alone here: check_removable lets one through when it stands where a
  // tracked file was, and fs::remove would delete it if it were empty.
  if (!fs::exists(status) || fs::is_directory(status)) return {};  // no file on disk
  // The status above follows links, but remove deletes the link itself, not the file it points to.
  if (!fs::remove(full, ec) || ec)
    return std::unexpected(cli::Error(ec.message()).context(fmt::format("failed to remove {}", full.string())));
  return {};
}

cli::Result<void> unstage(Connection& db, const Target& target, cli::Console& console) {
  if (auto r = tables::unstage_row(db, target.path); !r) return r;
  console.out << fmt::format("unstaged: {}\n", target.path);
  return {};
}

// The row is written before the file goes, so a failure to record the deletion leaves the file on
// disk.
cli::Result<void> stage_deletion(Connection& db, const Target& target, cli::Console& console) {
  if (auto r = tables::stage_deletion(db, target.path); !r) return r;
  if (auto r = remove_file(target.full); !r) return r;
  console.out << fmt::format("deleted: {}\n", target.path);
  return {};
}

}  // namespace

cli::Outcome cmd_rm(const cli::Command::Rm& args, cli::Console& console) {
  auto opened = open_current_repo();
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto& [cwd, repo, db] = *opened;
  auto lock = WorkingCopyLock::take(repo.root, "rm");
  if (!lock) return std::unexpected(std::move(lock.error()));
  // Every path is checked before anything is changed.
  std::vector<Target> targets;
  for (const Path& arg : args.files) {
    Target target{full_path(cwd, arg), {}};
    auto path = require_working_copy_path(repo.root, target.full);
    if (!path) return std::unexpected(std::move(path.error()));
    target.path = std::move(*path);
    // This also applies to `cached`, because the table key is a converted name: a file called
    // "a\b" has the key "a/b", and without this test the row of another file would be changed. It
    // runs after the containment check because unstorable_name gives no reason for a path outside
    // the root.
    if (auto bad = unstorable_name(repo.root, target.full))
      return std::unexpected(refusal(kUnstorable, korvane_xml::utf8::decode_lossy(target.full.string()), *bad));
    if (!args.cached) {
      if (auto r = check_removable(db, repo.root, target); !r) return std::unexpected(std::move(r.error()));
    }
    targets.push_back(std::move(target));
  }
  for (const Target& target : targets) {
    auto done = args.cached ? unstage(db, target, console) : stage_deletion(db, target, console);
    if (!done) return std::unexpected(std::move(done.error()));
  }
  return cli::ExitStatus::Success;
}

}  // namespace korvane::repo::staging
