/*
 * Turns the staged rows into a commit on the current branch, then brings the command-line tables
 * into line with it. cmd_commit drives the work, and the coroutines above it each open the store
 * for themselves and run one at a time under block_on. The tip read near the start is the base for
 * the sync check, the pending record and the commit itself, so one value must serve all three.
 * Author, message and paths are checked before the tree is written, and the pending record is made
 * before the branch moves.
 */
#include <fmt/format.h>

#include <map>

#include "cli/handlers.hpp"
#include "cli/repo/author.hpp"
#include "cli/repo/database.hpp"
#include "cli/repo/store.hpp"
#include "cli/repo/tables.hpp"
#include "cli/repo/tree_files.hpp"
#include "cli/repo/working_copy.hpp"
#include "cli/repo/working_copy_lock.hpp"
#include "repo/repo.hpp"

namespace korvane::repo::commit {

namespace {

namespace object = korvane_repo::object;
using tables::ContentHash;
using tables::Entries;
using Tip = std::optional<ContentHash>;

// working_copy overlaid by the staged rows.
cli::Result<Entries> new_tree_entries(Connection& db, const std::vector<tables::StagedRow>& staged) {
  auto rows = tables::working_copy_rows(db);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::map<std::string, ContentHash> tree;
  for (const auto& [path, hash] : *rows) {
    // A row without a hash fails the commit: skipping it would drop the path from the new tree as
    // if it had been deleted.
    if (!hash) return std::unexpected(cli::Error("doc_hash is not a blob").context("failed to read working_copy row"));
    tree[path] = *hash;
  }
  // Rows apply in order, so the last one for a path wins. With a=1 and b=2 in the working copy,
  // staged modify a=3, delete b and add c=4 leave a=3 and c=4.
  for (const auto& row : staged) {
    if ((row.action == "add" || row.action == "modify") && row.hash)
      tree[row.path] = *row.hash;
    else if (row.action == "delete")
      tree.erase(row.path);
  }
  // The map has reduced the rows to one entry per path, sorted by path.
  return Entries(tree.begin(), tree.end());
}

// The commit the branch names now: the base that the staged rows are read against.
boost::asio::awaitable<cli::Result<Tip>> read_tip(Path db_path, std::string branch) {
  // The parameters are taken by value, so the coroutine frame keeps them alive across the
  // co_await.
  auto repo = open_repo(db_path);
  if (!repo) co_return std::unexpected(std::move(repo.error()));
  auto tip = co_await repo->branch_tip(branch);
  if (!tip) co_return std::unexpected(cli::from(tip.error()).context("failed to create commit"));
  // An empty Tip is a success: the branch has no commit yet.
  co_return *tip;
}

boost::asio::awaitable<cli::Result<ContentHash>> write_tree(Path db_path, Entries entries) {
  auto repo = open_repo(db_path);
  if (!repo) co_return std::unexpected(std::move(repo.error()));
  auto tree = co_await repo->build_tree(std::move(entries));
  if (!tree) co_return std::unexpected(cli::from(tree.error()).context("failed to build tree"));
  co_return *tree;
}

boost::asio::awaitable<cli::Result<ContentHash>> write_commit(Path db_path, ContentHash tree, std::string branch,
                                                              Tip tip, object::Author author, std::string message) {
  auto repo = open_repo(db_path);
  if (!repo) co_return std::unexpected(std::move(repo.error()));
  auto commit = co_await repo->commit_onto(std::move(branch), tip, tree, std::move(author), std::move(message));
  if (!commit) co_return std::unexpected(cli::from(commit.error()).context("failed to create commit"));
  co_return *commit;
}

std::string short_id(const ContentHash& hash) { return hash.to_hex().substr(0, 8); }

}  // namespace

cli::Outcome cmd_commit(const cli::Command::Commit& args, cli::Console& console) {
  auto opened = open_current_repo();
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto& [cwd, repo, db] = *opened;
  // Held in a local until the function returns, so it spans everything from reading the tip to
  // record_commit.
  auto lock = WorkingCopyLock::take(repo.root, "commit");
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto branch = tables::current_branch(db);
  if (!branch) return std::unexpected(std::move(branch.error()));
  // Read first: a commit that moves the branch after this makes ours fail.
  auto tip = block_on(read_tip(repo.db, *branch));
  if (!tip) return std::unexpected(std::move(tip.error()));
  // Runs before the sync check and before the staged rows are read, so that both see the tables as
  // this step leaves them.
  if (auto finished = branch::finish_interrupted_commit(db, repo.db, *branch); !finished)
    return std::unexpected(std::move(finished.error()));
  // Judged against the same tip that write_commit gets below, so the check and the commit agree on
  // the base.
  if (auto in_line = branch::check_sync_point(db, *branch, *tip); !in_line)
    return std::unexpected(std::move(in_line.error()).context("cannot commit"));
  auto staged = tables::staged_rows(db);
  if (!staged) return std::unexpected(std::move(staged.error()));
  if (staged->empty()) return std::unexpected(cli::Error("nothing to commit (staging area is empty)"));
  auto author = resolve_author(args.author, args.email);
  if (!author) return std::unexpected(std::move(author.error()));
  // Done while nothing has been written, so a refused author or message leaves no tree and no
  // pending record behind.
  if (auto storable = korvane_repo::repo::check_storable(*author, args.message); !storable)
    return std::unexpected(cli::from(storable.error()).context("failed to create commit"));
  auto entries = new_tree_entries(db, *staged);
  if (!entries) return std::unexpected(std::move(entries.error()));
  // A tree that no working copy could hold is never committed.
  if (auto checked = tree_files::check_paths(tables::paths_of(*entries)); !checked)
    return std::unexpected(std::move(checked.error()).context("cannot commit"));

  // The entries are copied into the coroutine because record_commit needs them again after the
  // commit.
  auto tree = block_on(write_tree(repo.db, *entries));
  if (!tree) return std::unexpected(std::move(tree.error()));
  // Known before the branch moves: a commit stopped after that is finished
  // by the next command, whatever is staged by then.
  const tables::CommitBase base{*branch, *tip ? (*tip)->to_hex() : std::string()};
  if (auto pending = tables::set_pending_commit(db, tables::PendingCommit{base.parent_hex, tree->to_hex()}); !pending)
    return std::unexpected(std::move(pending.error()));
  // On failure the pending record stays in place; the next commit meets it in
  // finish_interrupted_commit.
  auto commit = block_on(write_commit(repo.db, *tree, *branch, *tip, std::move(*author), args.message));
  if (!commit) return std::unexpected(std::move(commit.error()));
  console.out << fmt::format("[{} {}] {}\n", *branch, short_id(*commit), args.message);

  // The branch has already moved here. An error from this point on reports tables that were not
  // updated, not a commit that was not made.
  auto second = open_cli_db(repo.db);
  if (!second) return std::unexpected(std::move(second.error()));
  if (auto updated = tables::record_commit(*second, base, *entries, *staged, commit->to_hex()); !updated)
    return std::unexpected(std::move(updated.error()));
  return cli::ExitStatus::Success;
}

}  // namespace korvane::repo::commit
