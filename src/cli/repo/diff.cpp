#include <fmt/format.h>

#include <filesystem>

#include "cli/handlers.hpp"
#include "cli/json.hpp"
#include "cli/repo/staging.hpp"
#include "cli/repo/store.hpp"
#include "cli/repo/tables.hpp"
#include "repo/documents/diff.hpp"
#include "repo/store/refs.hpp"
#include "xml/diff.hpp"

namespace korvane::repo::diff {

namespace {

namespace fs = std::filesystem;
namespace tree_diff = korvane_repo::diff;
using boost::asio::awaitable;
using korvane_xml::diff::XmlDiff;
using korvane_xml::hash::ContentHash;

// One changed document: status "added", "deleted" or "modified"; the XML
// changes only for a modified document whose versions could be compared.
struct FileDiff {
  std::string status;
  std::string path;
  std::optional<XmlDiff> changes;
};

// A tracked file as found on disk: its text, or none when it cannot be read.
struct TrackedFile {
  std::string path;
  ContentHash recorded;
  std::optional<std::string> text;
};

// The XML diff of two stored documents; none when either cannot be exported or compared.
awaitable<std::optional<XmlDiff>> diff_documents(const Repository& repo, ContentHash old_doc, ContentHash new_doc) {
  auto old_text = co_await repo.export_xml(old_doc);
  if (!old_text) co_return std::nullopt;
  auto new_text = co_await repo.export_xml(new_doc);
  if (!new_text) co_return std::nullopt;
  auto diff = korvane_xml::diff::diff_xml(*old_text, *new_text);
  if (!diff) co_return std::nullopt;
  co_return std::move(*diff);
}

awaitable<cli::Result<std::vector<FileDiff>>> diff_revspecs(Path db, std::string old_rev, std::string new_rev) {
  auto repo = open_repo(db);
  if (!repo) co_return std::unexpected(std::move(repo.error()));
  auto old_tree = co_await repo->resolve_to_tree(old_rev);
  if (!old_tree) co_return std::unexpected(cli::from(old_tree.error()).context(fmt::format("cannot resolve '{}'", old_rev)));
  auto new_tree = co_await repo->resolve_to_tree(new_rev);
  if (!new_tree) co_return std::unexpected(cli::from(new_tree.error()).context(fmt::format("cannot resolve '{}'", new_rev)));

  std::vector<FileDiff> diffs;
  for (const auto& change : tree_diff::diff_trees(old_tree->second, new_tree->second)) {
    if (const auto* added = std::get_if<tree_diff::Added>(&change)) {
      diffs.push_back({"added", added->path, std::nullopt});
    } else if (const auto* removed = std::get_if<tree_diff::Removed>(&change)) {
      diffs.push_back({"deleted", removed->path, std::nullopt});
    } else {
      const auto& modified = std::get<tree_diff::Modified>(change);
      // Awaited apart: g++ 12 mishandles co_await inside a braced initialiser.
      auto changes = co_await diff_documents(*repo, modified.old_document, modified.new_document);
      diffs.push_back({"modified", modified.path, std::move(changes)});
    }
  }
  co_return diffs;
}

// The tracked paths that still hold a regular file, in working_copy order (a
// directory or a pipe there is passed over, as a missing file is). A file that
// cannot be read is kept without text; untracked files are never read.
cli::Result<std::vector<TrackedFile>> read_tracked_files(Connection& db, const Path& root) {
  auto rows = tables::working_copy_rows(db);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<TrackedFile> files;
  for (auto& [path, hash] : *rows) {
    if (!hash) continue;
    std::error_code ec;
    const Path full = root / path;
    if (!fs::is_regular_file(fs::status(full, ec))) continue;
    auto text = staging::read_utf8(full);
    files.push_back({std::move(path), *hash, text ? std::optional(std::move(*text)) : std::nullopt});
  }
  return files;
}

// Each tracked file whose document changed: "modified" with its XML changes,
// or with none when the file cannot be read.
awaitable<cli::Result<std::vector<FileDiff>>> diff_working_copy(Path db, std::vector<TrackedFile> files) {
  auto repo = open_repo(db);
  if (!repo) co_return std::unexpected(std::move(repo.error()));
  std::vector<FileDiff> diffs;
  for (auto& file : files) {
    if (!file.text) {
      diffs.push_back({"modified", std::move(file.path), std::nullopt});
      continue;
    }
    auto imported = co_await repo->import_xml(*file.text);
    if (!imported || *imported == file.recorded) continue;
    auto recorded = co_await repo->export_xml(file.recorded);
    if (!recorded) continue;
    auto changes = korvane_xml::diff::diff_xml(*recorded, *file.text);
    if (!changes || changes->changes.empty()) continue;
    diffs.push_back({"modified", std::move(file.path), std::move(*changes)});
  }
  co_return diffs;
}

void print_text(const std::vector<FileDiff>& diffs, std::ostream& out) {
  for (const auto& diff : diffs) {
    out << fmt::format("{}: {}\n", diff.status, diff.path);
    if (diff.changes) out << korvane_xml::diff::display(*diff.changes);
  }
}

void print_json(const std::vector<FileDiff>& diffs, std::ostream& out) {
  cli::json::Array files;
  for (const auto& diff : diffs) {
    cli::json::Object entry{{"status", {diff.status}}, {"path", {diff.path}}};
    if (diff.changes) entry.push_back({"changes", {cli::json::Raw{korvane_xml::diff::to_json(*diff.changes)}}});
    files.push_back({std::move(entry)});
  }
  out << cli::json::pretty({cli::json::Object{{"files", {std::move(files)}}}}) << '\n';
}

}  // namespace

cli::Outcome cmd_diff(const cli::Command::Diff& args, cli::Console& console) {
  auto opened = open_current_repo();
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto& [cwd, repo, db] = *opened;
  auto branch = tables::current_branch(db);
  if (!branch) return std::unexpected(std::move(branch.error()));

  cli::Result<std::vector<FileDiff>> diffs;
  if (args.rev_a && args.rev_b) {
    diffs = block_on(diff_revspecs(repo.db, *args.rev_a, *args.rev_b));
  } else if (args.rev_a) {
    diffs = block_on(diff_revspecs(repo.db, korvane_repo::refs::branch_ref(*branch), *args.rev_a));
  } else if (args.rev_b) {
    return std::unexpected(cli::Error("unexpected: rev_b without rev_a"));
  } else {
    auto files = read_tracked_files(db, repo.root);
    if (!files) return std::unexpected(std::move(files.error()));
    diffs = files->empty() ? std::vector<FileDiff>{} : block_on(diff_working_copy(repo.db, std::move(*files)));
  }
  if (!diffs) return std::unexpected(std::move(diffs.error()));
  if (args.json)
    print_json(*diffs, console.out);
  else
    print_text(*diffs, console.out);
  return cli::ExitStatus::Success;
}

}  // namespace korvane::repo::diff
