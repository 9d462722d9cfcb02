#include <fmt/format.h>


#include "cli/handlers.hpp"
#include "cli/repo/staging.hpp"
#include "cli/repo/store.hpp"
#include "cli/repo/tables.hpp"
#include "cli/repo/tree_files.hpp"
#include "cli/repo/working_copy_lock.hpp"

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

// The working-copy root as a request: every tracked file.
constexpr std::string_view kEverything;

// The entries a request names: its own entry, or else every entry below it, in tree order.
std::vector<const object::TreeEntry*> entries_named(const object::TreeObject& tree, std::string_view path) {
  if (const object::TreeEntry* entry = tree.get(path)) return {entry};
  const std::string prefix = path.empty() ? std::string() : std::string(path) + "/";
  std::vector<const object::TreeEntry*> below;
  for (const auto& entry : tree.entries)
    if (entry.path.starts_with(prefix)) below.push_back(&entry);
  return below;
}

struct Committed {
  std::vector<FileText> files;        // in request order, each request's files in tree order
  std::vector<std::string> untracked; // requests that name no tracked file
};

// The committed text of every file the requested paths name in the branch's head tree.
awaitable<cli::Result<Committed>> committed_files(Path db, std::string branch, std::vector<std::string> paths) {
  auto repo = open_repo(db);
  if (!repo) co_return std::unexpected(std::move(repo.error()));
  auto head = co_await repo->branch_tip(std::move(branch));
  if (!head) co_return std::unexpected(cli::from(head.error()));
  Committed committed;
  if (!*head) {
    committed.untracked = std::move(paths);
    co_return committed;
  }
  auto commit = co_await read_as<object::CommitObject>(*repo, **head, "commit not found", "expected commit object");
  if (!commit) co_return std::unexpected(std::move(commit.error()));
  auto tree =
      co_await read_as<object::TreeObject>(*repo, commit->tree, "expected tree object", "expected tree object");
  if (!tree) co_return std::unexpected(std::move(tree.error()));
  for (auto& path : paths) {
    const auto entries = entries_named(*tree, path);
    if (entries.empty()) committed.untracked.push_back(std::move(path));
    for (const object::TreeEntry* entry : entries) {
      auto text = co_await repo->export_xml(entry->document);
      if (!text) co_return std::unexpected(cli::from(text.error()));
      committed.files.push_back({entry->path, std::move(*text)});
    }
  }
  co_return committed;
}

// The working-copy path an argument names; kEverything for the root itself.
cli::Result<std::string> requested_path(const Path& root, const Path& full) {
  if ((full / "").lexically_normal() == (root / "").lexically_normal()) return std::string(kEverything);
  return staging::require_working_copy_path(root, full);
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
  auto lock = WorkingCopyLock::take(repo.root, "revert");
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto branch = tables::current_branch(db);
  if (!branch) return std::unexpected(std::move(branch.error()));
  std::vector<std::string> paths;
  for (const Path& arg : args.files) {
    auto path = requested_path(repo.root, staging::full_path(cwd, arg));
    if (!path) return std::unexpected(std::move(path.error()));
    paths.push_back(std::move(*path));
  }

  auto committed = block_on(committed_files(repo.db, *branch, std::move(paths)));
  if (!committed) return std::unexpected(std::move(committed.error()));
  const auto& files = committed->files;
  for (const auto& file : files)
    if (auto checked = tree_files::check_path(file.path); !checked) return std::unexpected(std::move(checked.error()));
  // Every file is written before any staging row goes; the rows go together.
  if (auto written = tree_files::write_files(repo.root, files); !written)
    return std::unexpected(std::move(written.error()));
  if (auto unstaged = unstage(db, files); !unstaged) return std::unexpected(std::move(unstaged.error()));
  for (const auto& file : files) console.out << fmt::format("reverted: {}\n", file.path);
  for (const auto& path : committed->untracked)
    console.out << fmt::format("warning: '{}' not tracked in current commit (skipped)\n", path.empty() ? "." : path);
  return cli::ExitStatus::Success;
}

}  // namespace korvane::repo::revert
