/*
 * Prints the state of the working copy: the branch, an unfinished or outstanding update, staged
 * changes, unstaged changes and untracked files. cmd_status reads the staged rows once and hands
 * them to compare_working_copy, which sorts the scanned files against the working-copy table.
 * Files that have a recorded hash go on to changed_files, a coroutine that imports each one and
 * compares the resulting hash. Paths that are already staged are left out of the later sections.
 * The comparison is with the recorded hashes and not with the branch's head, which is why being
 * behind the branch is asked separately.
 */
#include <fmt/format.h>

#include <filesystem>
#include <set>
#include <unordered_map>

#include "cli/handlers.hpp"
#include "cli/repo/database.hpp"
#include "cli/repo/import_ahead.hpp"
#include "cli/repo/staging.hpp"
#include "cli/repo/store.hpp"
#include "cli/repo/tables.hpp"
#include "cli/repo/working_copy.hpp"
#include "xml/utf8.hpp"

namespace korvane::repo::staging {

namespace {

// The index 0 is used twice, so a single branch name fills both places.
constexpr std::string_view kUnfinished =
    "An update of the working copy to branch '{0}' did not finish: files may be half-switched.\n"
    "  (use \"korvane checkout {0}\" to finish it)\n";
constexpr std::string_view kBehindBranch =
    "The working copy is behind its branch: a pull or checkout stopped before writing the files.\n"
    "  (use \"korvane pull\" or \"korvane checkout {}\" to finish)\n";

// A tracked file whose content still has to be compared: `path` is what gets reported, `stored`
// the recorded hash, `full` the file to read.
struct Check {
  std::string path;
  ContentHash stored;
  Path full;
};

// No file stands at `file`: nothing is there, or a directory is.
bool is_gone(const Path& file) {
  std::error_code ec;
  const auto kind = std::filesystem::status(file, ec);
  // not_found is tested without looking at `ec`, which may be set for a missing file too. Other
  // failures, such as a directory that may not be searched, do not count as gone, so the file is
  // not reported as deleted.
  return kind.type() == std::filesystem::file_type::not_found || (!ec && std::filesystem::is_directory(kind));
}

// `modified` holds first the files recorded without a hash, then those whose hash differs, each
// group in scan order; `deleted` follows the order of the table rows.
struct Report {
  std::vector<std::string> modified;
  std::vector<std::string> deleted;
  std::vector<std::string> untracked;
  std::vector<std::string> warnings;  // unstored_warning of each file compared
};

// Whether an import failed because of the document itself: such a file has
// changed; any other failure (the store's) is the command's.
bool is_document_error(const korvane_repo::error::Error& error) {
  using korvane_repo::error::ErrorKind;
  const ErrorKind kind = error.kind();
  return kind == ErrorKind::XmlParse || kind == ErrorKind::EmptyDocument || kind == ErrorKind::Xml;
}

struct Compared {
  std::vector<std::string> changed;
  std::vector<std::string> warnings;
};

// The paths whose file no longer imports to its recorded hash, in list order,
// with the warning of each file that holds what is not stored; a file that
// cannot be read or parsed counts as changed. Files are read and parsed ahead;
// each import is written in list order.
boost::asio::awaitable<cli::Result<Compared>> changed_files(Path db_path, std::vector<Check> checks) {
  // The parameters are taken by value, so the coroutine's own frame keeps them alive across each
  // co_await.
  auto repo = open_repo(db_path);
  if (!repo) co_return std::unexpected(std::move(repo.error()));
  std::vector<Path> files;
  for (const auto& check : checks) files.push_back(check.full);
  auto ahead = co_await import_ahead(std::move(files), repo->store());
  Compared compared;
  for (auto& check : checks) {
    // Results are matched to checks by position alone, so next() has to be called exactly once for
    // each check, in the order `files` was built; leaving one out would pair later files with the
    // wrong hash.
    auto prepared = co_await ahead.next();
    bool differs = !prepared;
    if (!differs) {
      // The outer result, tested above, says whether there is anything to import; this inner one
      // may still hold an error, which has no `unstored` to ask for and is passed on to
      // write_prepared.
      if (*prepared)
        if (auto warning = unstored_warning(check.path, (*prepared)->unstored))
          compared.warnings.push_back(std::move(*warning));
      auto written = co_await write_prepared(std::move(*prepared), check.full);
      // Two layers of failure come back. The outer one ends the command; the inner one is sorted
      // by is_document_error, so a file that is no longer well-formed counts as modified while a
      // store failure ends the command.
      if (!written) co_return std::unexpected(std::move(written.error()));
      auto& hash = *written;
      if (!hash && !is_document_error(hash.error()))
        co_return std::unexpected(cli::from(hash.error()).context(fmt::format("failed to import {}", check.full.string())));
      // An error that gets this far is the document's own, so it means changed, as does a hash
      // other than the recorded one.
      differs = !hash || *hash != check.stored;
    }
    if (differs) compared.changed.push_back(std::move(check.path));
  }
  co_return compared;
}

cli::Result<Report> compare_working_copy(Connection& db, const RepoLocation& repo,
                                         const std::vector<tables::StagedRow>& staged) {
  auto rows = tables::working_copy_rows(db);
  if (!rows) return std::unexpected(std::move(rows.error()));
  // The map serves lookups by path; `rows` itself is kept because the search for deleted files
  // below goes through it in its own order.
  std::unordered_map<std::string, std::optional<ContentHash>> tracked(rows->begin(), rows->end());
  std::set<std::string> staged_paths;
  for (const auto& row : staged) staged_paths.insert(row.path);

  auto scan = collect_xml_files(repo.root, repo.root);
  if (!scan) return std::unexpected(std::move(scan.error()));
  Report report;
  std::vector<Check> checks;
  std::set<std::string> seen;
  for (const Path& file : scan->files) {
    auto path = working_copy_path(repo.root, file);
    if (!path) continue;
    // Such a file must not enter `seen`: a file named "a\b" converts to "a/b", and marking that as
    // seen would hide the deletion of a tracked "a/b".
    if (unstorable_name(repo.root, file)) {  // never tracked: shown as it is named
      report.untracked.push_back(korvane_xml::utf8::decode_lossy(file.lexically_relative(repo.root).string()));
      continue;
    }
    // Recorded before the staged test, so `seen` holds each storable file the scan found, whether
    // it is reported or not.
    seen.insert(*path);
    if (staged_paths.contains(*path)) continue;
    // Three cases remain: no row means untracked, a row without a hash means modified with nothing
    // to compare, and a row with a hash needs the file's content read.
    auto it = tracked.find(*path);
    if (it == tracked.end())
      report.untracked.push_back(*path);
    else if (!it->second)
      report.modified.push_back(*path);
    else
      checks.push_back({*path, *it->second, file});
  }
  // With nothing to compare the store is not opened at all.
  if (!checks.empty()) {
    auto changed = block_on(changed_files(repo.db, std::move(checks)));
    if (!changed) return std::unexpected(std::move(changed.error()));
    report.modified.insert(report.modified.end(), changed->changed.begin(), changed->changed.end());
    report.warnings = std::move(changed->warnings);
  }
  // Tracked files missing from disk, or replaced by a directory, by path.
  for (const auto& [path, hash] : *rows) {
    // Not being seen is no proof that a file is missing, since the scan also passes over hidden
    // names, nested repositories and links that lead out; is_gone therefore asks the disk.
    if (!seen.contains(path) && !staged_paths.contains(path) && is_gone(repo.root / path))
      report.deleted.push_back(path);
  }
  return report;
}

// `format` is applied to each line and supplies the indent and line end, unless the lines already
// carry them, as the unstaged ones do with "{}". A path is passed as an argument, so braces in it
// are printed as they are. An empty list prints no header.
void print_section(std::ostream& out, std::string_view header, const std::vector<std::string>& lines,
                   std::string_view format) {
  if (lines.empty()) return;
  out << '\n' << header << '\n';
  for (const auto& line : lines) out << fmt::format(fmt::runtime(format), line);
}

}  // namespace

cli::Outcome cmd_status(cli::Console& console) {
  auto opened = open_current_repo();
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto& [cwd, repo, db] = *opened;
  auto branch = tables::current_branch(db);
  if (!branch) return std::unexpected(std::move(branch.error()));
  console.out << fmt::format("On branch {}\n", *branch);
  auto pending = tables::pending_switch(db);
  if (!pending) return std::unexpected(std::move(pending.error()));
  // The first dereference opens the result, the second the optional branch name, which is that of
  // the unfinished update and not necessarily the current one.
  if (*pending) console.out << fmt::format(fmt::runtime(kUnfinished), **pending);
  // An update stopped part-way says so above; before writing anything, the branch moved alone.
  auto behind = *pending ? cli::Result<bool>(false) : branch::behind_branch(db, repo.db, *branch);
  if (!behind) return std::unexpected(std::move(behind.error()));
  if (*behind) console.out << fmt::format(fmt::runtime(kBehindBranch), *branch);

  auto staged = tables::staged_rows(db);
  if (!staged) return std::unexpected(std::move(staged.error()));
  if (!staged->empty()) {
    console.out << "\nChanges to be committed:\n";
    for (const auto& row : *staged) console.out << fmt::format("  {}: {}\n", row.action, row.path);
  }
  auto report = compare_working_copy(db, repo, *staged);
  if (!report) return std::unexpected(std::move(report.error()));
  // Warnings go to the error stream, which keeps them out of the report on standard output.
  for (const auto& warning : report->warnings) console.err << warning;

  // Modified and deleted files share one header, so their lines are built here with the label and
  // line end already in place.
  std::vector<std::string> unstaged;
  for (const auto& path : report->modified) unstaged.push_back(fmt::format("  modified: {}\n", path));
  for (const auto& path : report->deleted) unstaged.push_back(fmt::format("  deleted: {}\n", path));
  print_section(console.out, "Changes not staged for commit:", unstaged, "{}");
  if (!report->untracked.empty()) {
    print_section(console.out, "Untracked files:", report->untracked, "  {}\n");
    console.out << "\n(use \"korvane add <file>...\" to stage)\n";
  }
  // Files can match their recorded hashes while the branch has moved on, so a working copy that is
  // behind is not called clean even when all three lists are empty.
  if (!*behind && staged->empty() && unstaged.empty() && report->untracked.empty())
    console.out << "nothing to commit, working tree clean\n";
  return cli::ExitStatus::Success;
}

}  // namespace korvane::repo::staging
