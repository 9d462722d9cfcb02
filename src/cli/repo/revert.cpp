#include <fmt/format.h>

#include <algorithm>

#include "cli/handlers.hpp"
#include "cli/repo/staging.hpp"
#include "cli/repo/store.hpp"
#include "cli/repo/tables.hpp"
#include "cli/repo/tree_files.hpp"

namespace korvane::repo::revert {

namespace {

namespace object = korvane_repo::object;
using boost::asio::awaitable;
using tree_files::FileText;

// The object at `hash`: `missing` when there is none, `wrong_kind` when it is not a T.
template <typename T>
awaitable<cli::Result<T>> read_as(const Repository& repo, korvane_xml::hash::ContentHash hash,
                                  std::string_view missing, std::string_view wrong_kind) {
  auto found = co_await repo.get_object(hash);
  if (!found) co_return std::unexpected(cli::from(found.error()));
  if (!*found) co_return std::unexpected(cli::Error(std::string(missing)));
  const T* value = (*found)->template as<T>();
  if (!value) co_return std::unexpected(cli::Error(std::string(wrong_kind)));
  co_return *value;
}

// The committed text of each requested path that the branch's head tree has, in request order.
awaitable<cli::Result<std::vector<FileText>>> committed_files(Path db, std::string branch,
                                                             std::vector<std::string> paths) {
  auto repo = open_repo(db);
  if (!repo) co_return std::unexpected(std::move(repo.error()));
  auto head = co_await repo->branch_tip(std::move(branch));
  if (!head) co_return std::unexpected(cli::from(head.error()));
  std::vector<FileText> files;
  if (!*head) co_return files;
  auto commit = co_await read_as<object::CommitObject>(*repo, **head, "commit not found", "expected commit object");
  if (!commit) co_return std::unexpected(std::move(commit.error()));
  auto tree =
      co_await read_as<object::TreeObject>(*repo, commit->tree, "expected tree object", "expected tree object");
  if (!tree) co_return std::unexpected(std::move(tree.error()));
  for (auto& path : paths) {
    const object::TreeEntry* entry = tree->get(path);
    if (!entry) continue;
    auto text = co_await repo->export_xml(entry->document);
    if (!text) co_return std::unexpected(cli::from(text.error()));
    files.push_back({std::move(path), std::move(*text)});
  }
  co_return files;
}

// Removes the staging rows of `files`, together.
cli::Result<void> unstage(Connection& db, const std::vector<FileText>& files) {
  return tables::in_transaction(db, "failed to remove from staging", [&]() -> cli::Result<void> {
    for (const auto& file : files)
      if (auto removed = tables::unstage_row(db, file.path); !removed) return removed;
    return {};
  });
}

}  // namespace

cli::Outcome cmd_revert(const cli::Command::Revert& args, cli::Console& console) {
  auto opened = open_current_repo();
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto& [cwd, repo, db] = *opened;
  auto branch = tables::current_branch(db);
  if (!branch) return std::unexpected(std::move(branch.error()));
  std::vector<std::string> paths;
  for (const Path& arg : args.files) {
    auto path = staging::require_working_copy_path(repo.root, staging::full_path(cwd, arg));
    if (!path) return std::unexpected(std::move(path.error()));
    paths.push_back(std::move(*path));
  }

  auto files = block_on(committed_files(repo.db, *branch, paths));
  if (!files) return std::unexpected(std::move(files.error()));
  for (const auto& file : *files)
    if (auto checked = tree_files::check_path(file.path); !checked) return std::unexpected(std::move(checked.error()));
  // Every file is written before any staging row goes; the rows go together.
  if (auto written = tree_files::write_files(repo.root, std::vector<FileText>(*files)); !written)
    return std::unexpected(std::move(written.error()));
  if (auto unstaged = unstage(db, *files); !unstaged) return std::unexpected(std::move(unstaged.error()));
  for (const auto& file : *files) console.out << fmt::format("reverted: {}\n", file.path);
  for (const auto& path : paths) {
    if (std::none_of(files->begin(), files->end(), [&](const FileText& f) { return f.path == path; }))
      console.out << fmt::format("warning: '{}' not tracked in current commit (skipped)\n", path);
  }
  return cli::ExitStatus::Success;
}

}  // namespace korvane::repo::revert
