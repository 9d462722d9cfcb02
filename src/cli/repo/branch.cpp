/*
 * Lists, creates and deletes branches, and switches the working copy from one to another. The
 * coroutine bodies each open the repository from the database path, and the two commands run them
 * to completion with block_on. A switch goes from checks to writes: nothing staged, nothing lost,
 * then the files, then the new branch if one is asked for, and last the working copy table with
 * the branch name. A failure in the checks therefore leaves files and branch as they were. The
 * orphan switch records the branch before it removes the old files.
 */
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "cli/handlers.hpp"
#include "cli/repo/local_changes.hpp"
#include "cli/repo/store.hpp"
#include "cli/repo/tables.hpp"
#include "cli/repo/tree_files.hpp"
#include "cli/repo/working_copy.hpp"
#include "cli/repo/working_copy_lock.hpp"
#include "repo/transfer/graph.hpp"

namespace korvane::repo::branch {

namespace {

using boost::asio::awaitable;
using korvane_xml::hash::ContentHash;
// The head of `branch`, none when it has no commit; the store's error as is.
awaitable<cli::Result<std::optional<ContentHash>>> head_of(const Repository& repo, std::string branch) {
  // Two layers come back: the outer one is a store failure, the inner one an absent head, which is
  // no error. Callers have to test both.
  auto head = co_await repo.branch_tip(std::move(branch));
  if (!head) co_return std::unexpected(cli::from(head.error()));
  co_return *head;
}

// Does not look at which branch is checked out; cmd_branch refuses the current one before calling
// this. The arguments are values so that the coroutine frame owns them while suspended.
awaitable<cli::Result<void>> delete_body(Path db, std::string name) {
  auto repo = open_repo(db);
  if (!repo) co_return std::unexpected(std::move(repo.error()));
  co_return cli::with_context(co_await repo->delete_branch(name), fmt::format("failed to delete branch '{}'", name));
}

// Fails when `name` exists and `head` does not contain its head: moving it
// there would leave commits that nothing names.
awaitable<cli::Result<void>> check_nothing_unreachable(const Repository& repo, const std::string& from,
                                                       const std::string& name, ContentHash head) {
  auto existing = co_await head_of(repo, name);
  if (!existing) co_return std::unexpected(std::move(existing.error()));
  // With no such branch, or one already at `head`, nothing can be lost and the history need not be
  // searched.
  if (!*existing || **existing == head) co_return cli::Result<void>{};
  // With history A-B-C and `from` at C, a branch at A may move to C because C contains A. A branch
  // at D, another child of A, is refused, since D would no longer be reachable through it.
  auto contained = co_await korvane_repo::graph::is_ancestor(repo.store(), **existing, head);
  if (!contained) co_return std::unexpected(cli::from(contained.error()));
  if (*contained) co_return cli::Result<void>{};
  co_return std::unexpected(
      cli::Error(fmt::format("branch '{}' already exists and has commits that '{}' does not contain", name, from)));
}

// The head of `from`, which `name` may be moved to: `empty_message` when
// `from` has no commit; check_nothing_unreachable's error otherwise.
awaitable<cli::Result<ContentHash>> new_head_body(Path db, std::string from, std::string name,
                                                  std::string empty_message) {
  auto repo = open_repo(db);
  if (!repo) co_return std::unexpected(std::move(repo.error()));
  auto head = co_await head_of(*repo, from);
  if (!head) co_return std::unexpected(std::move(head.error()));
  if (!*head) co_return std::unexpected(cli::Error(std::move(empty_message)));
  if (auto kept = co_await check_nothing_unreachable(*repo, from, name, **head); !kept)
    co_return std::unexpected(std::move(kept.error()));
  // The caller passes this very hash on to create_body, so the commit that was checked is the one
  // used even if `from` moves in between.
  co_return **head;
}

// Makes no reachability check of its own: `head` must come from new_head_body, called for the same
// `name`.
awaitable<cli::Result<void>> create_body(Path db, std::string name, ContentHash head) {
  auto repo = open_repo(db);
  if (!repo) co_return std::unexpected(std::move(repo.error()));
  co_return cli::with_context(co_await repo->create_branch(name, head), fmt::format("failed to create branch '{}'", name));
}

awaitable<cli::Result<korvane_repo::refs::NamedRefs>> list_body(Path db) {
  auto repo = open_repo(db);
  if (!repo) co_return std::unexpected(std::move(repo.error()));
  auto branches = co_await repo->list_branches();
  if (!branches) co_return std::unexpected(cli::from(branches.error()));
  co_return std::move(*branches);
}

// A branch counts as existing once it has a commit, so an orphan branch still without one is
// reported as absent.
awaitable<cli::Result<bool>> exists_body(Path db, std::string name) {
  auto repo = open_repo(db);
  if (!repo) co_return std::unexpected(std::move(repo.error()));
  auto head = co_await head_of(*repo, std::move(name));
  if (!head) co_return std::unexpected(std::move(head.error()));
  co_return head->has_value();
}

// Takes the list by value to sort it in place. When the current branch has no commit and so is not
// in the list, no line gets the star.
void print_branches(korvane_repo::refs::NamedRefs branches, const std::string& current, std::ostream& out) {
  if (branches.empty()) {
    out << "(no branches)\n";
    return;
  }
  std::stable_sort(branches.begin(), branches.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [name, head] : branches) out << (name == current ? "* " : "  ") << name << '\n';
}

// What may be on disk before a switch: the current branch's files, and those
// of the branch whose files an interrupted update was writing.
struct OnDisk {
  // The current branch comes first, then the interrupted one if it is a different branch.
  std::vector<std::string> branches;
  // The two trees are simply joined, so a path that both branches hold appears twice.
  tables::Entries entries;                     // their head trees' entries
  // Set also when the interrupted update was for the current branch; none when no update was
  // interrupted.
  std::optional<tables::Entries> interrupted;  // the interrupted update's tree
};

cli::Result<OnDisk> files_on_disk(const Path& db, const std::string& current,
                                  const std::optional<std::string>& pending) {
  OnDisk on_disk{{current}, {}, std::nullopt};
  auto tree = head_tree_entries(db, current);
  if (!tree) return std::unexpected(std::move(tree.error()));
  on_disk.entries = std::move(*tree);
  if (!pending) return on_disk;
  // Both trees are the same here, so the entries are copied and neither branch nor paths are
  // listed twice.
  if (*pending == current) {
    on_disk.interrupted = on_disk.entries;
    return on_disk;
  }
  auto interrupted = head_tree_entries(db, *pending);
  if (!interrupted) return std::unexpected(std::move(interrupted.error()));
  on_disk.branches.push_back(*pending);
  on_disk.entries.insert(on_disk.entries.end(), interrupted->begin(), interrupted->end());
  on_disk.interrupted = std::move(*interrupted);
  return on_disk;
}

// Everything that can refuse the switch runs before the first change: the name must be free, the
// paths valid and the tracked files free of unsaved work.
cli::Outcome checkout_orphan(OpenedRepo& opened, const std::string& current, const std::string& name) {
  auto exists = block_on(exists_body(opened.location.db, name));
  if (!exists) return std::unexpected(std::move(exists.error()));
  if (*exists) return std::unexpected(cli::Error(fmt::format("branch '{}' already exists", name)));
  auto tracked = head_tree_entries(opened.location.db, current);
  if (!tracked) return std::unexpected(std::move(tracked.error()));
  const auto paths = tables::paths_of(*tracked);
  if (auto checked = tree_files::check_paths(paths); !checked) return std::unexpected(std::move(checked.error()));
  // The new tree is empty, so every tracked file is about to go and has to pass the check.
  if (auto kept = check_nothing_is_lost(opened.db, opened.location.root, *tracked, {}); !kept)
    return std::unexpected(std::move(kept.error()));
  // Nothing to write and all tracked paths to remove. Preparing only sets the update up; the files
  // go in apply(), after the table has been refreshed.
  auto update = tree_files::Update::prepare(opened.location.root, {}, paths);
  if (!update) return std::unexpected(std::move(update.error()));
  // The new branch has no commit: its (empty) table and name, then the old files go.
  if (auto refreshed = refresh_working_copy_table(opened.db, opened.location.db, name, true); !refreshed)
    return std::unexpected(std::move(refreshed.error()));
  if (auto removed = update->apply(); !removed) return std::unexpected(std::move(removed.error()));
  return cli::ExitStatus::Success;
}

// Brings a working copy that its branch moved away from to the branch's head,
// as a switch from the tree that working_copy records would.
cli::Result<void> catch_up(OpenedRepo& opened, const std::string& branch) {
  const Path& db = opened.location.db;
  const Path& root = opened.location.root;
  // Read from the table and not from the branch, whose head has already moved past what is on
  // disk.
  auto old_tree = tables::working_copy_entries(opened.db);
  if (!old_tree) return std::unexpected(std::move(old_tree.error()));
  auto new_tree = head_tree_entries(db, branch);
  if (!new_tree) return std::unexpected(std::move(new_tree.error()));
  if (auto kept = check_nothing_is_lost(opened.db, root, *old_tree, *new_tree); !kept) return kept;
  auto deleted = kept_deletions(opened.db, root, *new_tree);
  if (!deleted) return std::unexpected(std::move(deleted.error()));
  // The old files are given as paths, with no branch names, because the branch no longer names the
  // tree they came from.
  if (auto exported = init::update_working_copy(opened.db, db, root, branch, {{}, tables::paths_of(*old_tree)}, *deleted);
      !exported)
    return exported;
  return refresh_working_copy_table(opened.db, db, branch);
}

}  // namespace

// A name to delete takes precedence over a name to create, and with neither the branches are
// listed. None of the three touches the working copy's files or changes the current branch.
cli::Outcome cmd_branch(const cli::Command::Branch& args, cli::Console& console) {
  auto opened = open_current_repo();
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto current = tables::current_branch(opened->db);
  if (!current) return std::unexpected(std::move(current.error()));
  const Path& db = opened->location.db;

  if (args.delete_) {
    const std::string& name = *args.delete_;
    if (name == *current)
      return std::unexpected(cli::Error(fmt::format("cannot delete the currently checked-out branch '{}'", name)));
    if (auto deleted = block_on(delete_body(db, name)); !deleted) return std::unexpected(std::move(deleted.error()));
    console.out << fmt::format("Deleted branch '{}'\n", name);
  } else if (args.name) {
    // The new branch starts at the current branch's head. An existing name passes too if that head
    // contains its commits, so this can also move a branch forward.
    auto head = block_on(new_head_body(db, *current, *args.name, fmt::format("no commits on branch '{}'", *current)));
    if (!head) return std::unexpected(std::move(head.error()));
    if (auto created = block_on(create_body(db, *args.name, *head)); !created)
      return std::unexpected(std::move(created.error()));
    console.out << fmt::format("Created branch '{}'\n", *args.name);
  } else {
    auto branches = block_on(list_body(db));
    if (!branches) return std::unexpected(std::move(branches.error()));
    print_branches(std::move(*branches), *current, console.out);
  }
  return cli::ExitStatus::Success;
}

cli::Outcome cmd_checkout(const cli::Command::Checkout& args, cli::Console& console) {
  auto opened = open_current_repo();
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto lock = WorkingCopyLock::take(opened->location.root, "checkout");
  if (!lock) return std::unexpected(std::move(lock.error()));
  // A failure to read the branch is passed over here because the second read below reports it.
  // That read comes after the interrupted commit is finished, so the rest works with the state it
  // leaves.
  if (auto current = tables::current_branch(opened->db); current) {
    if (auto finished = finish_interrupted_commit(opened->db, opened->location.db, *current); !finished)
      return std::unexpected(std::move(finished.error()));
  }
  auto current = tables::current_branch(opened->db);
  if (!current) return std::unexpected(std::move(current.error()));
  const std::string& name = args.branch;
  const Path& db = opened->location.db;
  // The current branch moved under the working copy: its head is written, and staged rows stay, as a pull does.
  if (name == *current && !args.b && !args.orphan) {
    auto behind = behind_branch(opened->db, db, name);
    if (!behind) return std::unexpected(std::move(behind.error()));
    // Handled before the staged count, so staged rows do not block catching up. A working copy
    // that is not behind falls through to the ordinary checks.
    if (*behind) {
      if (auto caught_up = catch_up(*opened, name); !caught_up) return std::unexpected(std::move(caught_up.error()));
      console.out << fmt::format("Updated the working copy to branch '{}'\n", name);
      return cli::ExitStatus::Success;
    }
  }
  auto staged = tables::count_staged(opened->db);
  if (!staged) return std::unexpected(std::move(staged.error()));
  if (*staged > 0)
    return std::unexpected(cli::Error(
        fmt::format("cannot checkout: you have {} staged change(s). Commit or revert them first.", *staged)));

  if (args.orphan) {
    if (auto done = checkout_orphan(*opened, *current, name); !done) return done;
    console.out << fmt::format("Switched to a new orphan branch '{}'\n", name);
    return cli::ExitStatus::Success;
  }
  auto pending = tables::pending_switch(opened->db);
  if (!pending) return std::unexpected(std::move(pending.error()));
  // An interrupted switch rules out this shortcut: files of another branch may be on disk, so
  // checking out the current branch again has to go through the full update to restore them.
  if (name == *current && !args.b && !*pending) {
    console.out << fmt::format("Already on '{}'\n", name);
    return cli::ExitStatus::Success;
  }
  // The files the switch replaces or removes must hold nothing that no commit holds.
  auto on_disk = files_on_disk(db, *current, *pending);
  if (!on_disk) return std::unexpected(std::move(on_disk.error()));
  const tables::Entries& old_tree = on_disk->entries;
  // With -b the new branch starts at the current head, so the files wanted are the current
  // branch's.
  auto new_tree = head_tree_entries(db, args.b ? *current : name);
  if (!new_tree) return std::unexpected(std::move(new_tree.error()));
  std::optional<ContentHash> new_head;  // with -b: where the branch is set once the files are written
  if (args.b) {
    if (auto kept = check_nothing_is_lost(opened->db, opened->location.root, old_tree, *new_tree); !kept)
      return std::unexpected(std::move(kept.error()));
    // Both the head and the right to move `name` there are settled before any file is written;
    // create_body follows only after the write.
    auto head = block_on(new_head_body(db, *current, name, "cannot create branch from empty repository"));
    if (!head) return std::unexpected(std::move(head.error()));
    new_head = *head;
  } else {
    auto branches = block_on(list_body(db));
    if (!branches) return std::unexpected(std::move(branches.error()));
    // Comes before the loss check, so an unknown name is answered as such and not with a complaint
    // about local files.
    if (std::none_of(branches->begin(), branches->end(), [&](const auto& b) { return b.first == name; }))
      return std::unexpected(
          cli::Error(fmt::format("branch '{}' not found (use 'korvane checkout -b {}' to create)", name, name)));
    if (auto kept = check_nothing_is_lost(opened->db, opened->location.root, old_tree, *new_tree); !kept)
      return std::unexpected(std::move(kept.error()));
  }
  // Worked out before the update writes, while the disk still shows which files are gone.
  auto deleted = kept_deletions(opened->db, opened->location.root, *new_tree);
  if (!deleted) return std::unexpected(std::move(deleted.error()));
  if (on_disk->interrupted) {  // a file the interrupted update's tree lacks may be gone because it removed it
    // If a.xml and b.xml are both gone and the interrupted tree holds just a.xml, then b.xml is
    // taken off the list: its absence may be the update's doing, not the user's. a.xml stays
    // listed as a deletion to keep.
    const std::map<std::string, ContentHash> kept(on_disk->interrupted->begin(), on_disk->interrupted->end());
    std::erase_if(*deleted, [&](const std::string& path) { return !kept.contains(path); });
  }
  // With -b the new branch will name the current head: its tree is written first,
  // so a failed write creates no branch.
  if (auto exported = init::update_working_copy(opened->db, db, opened->location.root, new_head ? *current : name,
                                                {on_disk->branches, {}}, *deleted);
      !exported)
    return std::unexpected(std::move(exported.error()));
  if (new_head) {
    if (auto created = block_on(create_body(db, name, *new_head)); !created)
      return std::unexpected(std::move(created.error()));
  }
  // Last, because it makes `name` the current branch. If it fails, the files are already the new
  // ones while the old branch is still recorded, which the added context tells the user.
  if (auto refreshed = refresh_working_copy_table(opened->db, db, name, true); !refreshed)
    return std::unexpected(std::move(refreshed.error()).context(
        fmt::format("the files of branch '{}' were written but the branch was not switched", name)));
  console.out << fmt::format("Switched to branch '{}'\n", name);
  return cli::ExitStatus::Success;
}

}  // namespace korvane::repo::branch
