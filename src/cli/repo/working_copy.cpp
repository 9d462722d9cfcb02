/*
 * Writes a branch's stored tree out as files and keeps the record of which commit those files
 * match. The coroutines at the top read a branch's tip, commit and tree; the synchronous functions
 * below run them through block_on. An export goes from plan_export, which renders the texts,
 * through the path checks into a tree_files::Update, whose apply replaces the files. The sync
 * point is the state the later functions share: none when nothing was recorded, an empty string
 * for a branch without a commit, otherwise the commit's hex hash. finish_interrupted_commit has to
 * come before check_sync_point, which would otherwise report this working copy's own unrecorded
 * commit as a moved branch.
 */
#include "cli/repo/working_copy.hpp"

#include <fmt/format.h>

#include <map>
#include <set>

#include "cli/repo/store.hpp"
#include "cli/repo/tables.hpp"
#include "cli/repo/tree_files.hpp"

namespace korvane::repo {

namespace {

namespace object = korvane_repo::object;
using boost::asio::awaitable;
using korvane_xml::hash::ContentHash;

struct HeadCommit {
  ContentHash hash;
  object::CommitObject commit;
};

// The commit `branch` names: none when the branch has no ref or its commit is
// missing or not a commit.
awaitable<cli::Result<std::optional<HeadCommit>>> head_commit(const Repository& repo, std::string branch) {
  auto head = co_await repo.branch_tip(std::move(branch));
  if (!head) co_return std::unexpected(cli::from(head.error()));
  if (!*head) co_return std::nullopt;
  auto commit = co_await repo.get_object(**head);
  if (!commit) co_return std::unexpected(cli::from(commit.error()));
  if (!*commit || !(*commit)->as<object::CommitObject>()) co_return std::nullopt;
  // The commit is copied out, so the result does not depend on the object held by the local
  // `commit`.
  co_return HeadCommit{**head, *(*commit)->as<object::CommitObject>()};
}

// The head tree of `branch`: none where head_commit gives none. The tree
// itself is read by the caller.
awaitable<cli::Result<std::optional<ContentHash>>> head_tree_hash(const Repository& repo, std::string branch) {
  auto head = co_await head_commit(repo, std::move(branch));
  if (!head) co_return std::unexpected(std::move(head.error()));
  if (!*head) co_return std::nullopt;
  co_return (*head)->commit.tree;
}

// The tree `hash` names, none where it is missing or of another kind.
awaitable<cli::Result<std::optional<object::TreeObject>>> tree_object(const Repository& repo, ContentHash hash) {
  auto tree = co_await repo.get_object(hash);
  if (!tree) co_return std::unexpected(cli::from(tree.error()));
  if (!*tree || !(*tree)->as<object::TreeObject>()) co_return std::nullopt;
  co_return *(*tree)->as<object::TreeObject>();
}

// The head tree of `branch`, none where head_tree_hash or tree_object gives none.
awaitable<cli::Result<std::optional<object::TreeObject>>> head_tree(const Repository& repo, std::string branch) {
  auto hash = co_await head_tree_hash(repo, std::move(branch));
  if (!hash) co_return std::unexpected(std::move(hash.error()));
  if (!*hash) co_return std::nullopt;
  co_return co_await tree_object(repo, **hash);
}

// The head of a branch and its tree's entries.
struct BranchState {
  std::optional<ContentHash> hash;  // none for a branch without a commit
  tables::Entries entries;          // those of head_tree_entries
};

// The tip is looked up twice, here and inside head_tree, so hash and entries describe one commit
// only while the branch stands still; refresh_working_copy_table therefore calls this inside its
// transaction. The hash is set even when no tree is found for it, and the entries are then empty.
awaitable<cli::Result<BranchState>> branch_state(const Repository& repo, std::string branch) {
  auto hash = co_await repo.branch_tip(branch);
  if (!hash) co_return std::unexpected(cli::from(hash.error()));
  BranchState state{*hash, {}};
  auto tree = co_await head_tree(repo, std::move(branch));
  if (!tree) co_return std::unexpected(std::move(tree.error()));
  if (*tree)
    for (const auto& entry : (*tree)->entries) state.entries.emplace_back(entry.path, entry.document);
  co_return state;
}

struct ExportPlan {
  std::vector<tree_files::FileText> files;  // empty with `skip`
  // May repeat a path or name one the new tree still has; prepare_export sorts that out.
  std::vector<std::string> old_paths;
  bool skip = false;  // the branch has no commit: nothing changes
};

// `written` is a reference used across suspension points, so the lookup must outlive the
// coroutine; prepare_export ensures that by waiting in block_on. `old` is taken by value because
// its names and paths are moved from.
awaitable<cli::Result<ExportPlan>> plan_export(Path db, std::string branch, init::OldFiles old,
                                               const korvane_repo::export_::TextLookup& written) {
  auto repo = open_repo(db);
  if (!repo) co_return std::unexpected(std::move(repo.error()));
  ExportPlan plan;
  plan.old_paths = std::move(old.paths);
  for (auto& name : old.branches) {
    // An old branch whose tree is absent or fails to load does not stop the export; it merely adds
    // no paths to remove.
    auto old_tree = co_await head_tree(*repo, std::move(name));
    if (old_tree && *old_tree)
      for (const auto& entry : (*old_tree)->entries) plan.old_paths.push_back(entry.path);
  }
  auto tree_hash = co_await head_tree_hash(*repo, std::move(branch));
  if (!tree_hash) co_return std::unexpected(std::move(tree_hash.error()));
  if (!*tree_hash) {
    plan.skip = true;
    co_return plan;
  }
  // An unreadable tree is an error here, not a skip or an empty tree: with no files in the plan,
  // each old path would count as obsolete and be deleted.
  auto tree = co_await repo->read_tree(**tree_hash);
  if (!tree) co_return std::unexpected(cli::from(tree.error()));
  for (const auto& entry : tree->entries) {
    // The texts are rendered into memory before a file is touched, so a document that fails to
    // export leaves the working copy as it was. An empty `written` selects the repository's own
    // export.
    korvane_repo::error::Result<std::string> text;
    if (written)
      text = co_await korvane_repo::export_::export_xml(repo->store(), entry.document, written);
    else
      text = co_await repo->export_xml(entry.document);
    if (!text) co_return std::unexpected(cli::from(text.error()));
    plan.files.push_back({entry.path, std::move(*text)});
  }
  co_return plan;
}

}  // namespace

namespace init {

namespace {

// The update that writes `branch`'s files; none when the branch has no commit.
cli::Result<std::optional<tree_files::Update>> prepare_export(const Path& db, const Path& root,
                                                              const std::string& branch, const OldFiles& old,
                                                              const std::set<std::string>& keep_deleted,
                                                              const korvane_repo::export_::TextLookup& written) {
  auto plan = block_on(plan_export(db, branch, old, written));
  if (!plan) return std::unexpected(std::move(plan.error()));
  if (plan->skip) return std::nullopt;

  std::vector<std::string> paths;
  // Starts as the paths of the new tree and then also takes each obsolete path, so one set both
  // protects kept files and drops duplicates.
  std::set<std::string> kept;
  for (const auto& file : plan->files) {
    paths.push_back(file.path);
    kept.insert(file.path);
  }
  // The new paths are checked as a list because a duplicate, or a file that is also a directory,
  // shows only between paths.
  if (auto checked = tree_files::check_paths(paths); !checked) return std::unexpected(std::move(checked.error()));
  std::vector<std::string> obsolete;
  for (auto& path : plan->old_paths) {
    // Old paths name files to delete, so they pass the same check before reaching the disk. Each
    // is checked alone: they may come from several branches, where repeats are normal.
    if (auto checked = tree_files::check_path(path); !checked) return std::unexpected(std::move(checked.error()));
    // insert succeeds only for a path not seen before. With a.xml in the new tree and a.xml,
    // c.xml, c.xml in old_paths, `obsolete` ends up holding c.xml once. The set takes its own
    // copy, so moving the path afterwards is fine.
    if (kept.insert(path).second) obsolete.push_back(std::move(path));
  }
  // Filtered only after `kept` was filled: a path in keep_deleted is then neither written nor
  // obsolete, so the update leaves it alone.
  std::erase_if(plan->files, [&](const tree_files::FileText& file) { return keep_deleted.contains(file.path); });
  auto update = tree_files::Update::prepare(root, plan->files, obsolete);
  if (!update) return std::unexpected(std::move(update.error()));
  return std::optional<tree_files::Update>(std::move(*update));
}

}  // namespace

cli::Result<void> export_working_copy_with_old(const Path& db, const Path& root, const std::string& branch,
                                               const OldFiles& old,
                                               const std::set<std::string>& keep_deleted,
                                               const korvane_repo::export_::TextLookup& written) {
  auto update = prepare_export(db, root, branch, old, keep_deleted, written);
  if (!update) return std::unexpected(std::move(update.error()));
  return *update ? (*update)->apply() : cli::Result<void>{};
}

// The target branch is marked as a pending switch before any preparation, so an interruption
// leaves a trace of what was under way. Success does not clear the mark;
// refresh_working_copy_table does that once the tables match the files.
cli::Result<void> update_working_copy(Connection& conn, const Path& db, const Path& root, const std::string& branch,
                                      const OldFiles& old, const std::set<std::string>& keep_deleted,
                                      const korvane_repo::export_::TextLookup& written,
                                      const std::function<cli::Result<void>()>& before_writing) {
  // Kept so that a failed preparation can put back the mark of an earlier unfinished switch
  // instead of erasing it.
  auto before = tables::pending_switch(conn);
  if (!before) return std::unexpected(std::move(before.error()));
  if (auto marked = tables::set_pending_switch(conn, branch); !marked) return marked;
  auto update = prepare_export(db, root, branch, old, keep_deleted, written);
  cli::Result<void> ready = update ? cli::Result<void>() : std::unexpected(std::move(update.error()));
  // Runs once the texts wait in temporaries and before a file is replaced, so it can still call
  // the update off. It also runs when the branch has no commit and nothing will be written.
  if (ready && before_writing) ready = before_writing();
  if (!ready) {  // nothing changed
    (void)tables::set_pending_switch(conn, before->value_or(""));
    // A failure to restore the mark is ignored, so the caller gets the error that stopped the
    // update.
    return ready;
  }
  // If apply fails the mark stays, because some files may already have been replaced.
  return *update ? (*update)->apply() : cli::Result<void>{};
}

}  // namespace init

namespace branch {

cli::Result<std::vector<std::pair<std::string, ContentHash>>> head_tree_entries(const Path& db,
                                                                               const std::string& branch) {
  using Entries = std::vector<std::pair<std::string, ContentHash>>;
  // The lambda captures nothing and takes its arguments by value, which stores them in the
  // coroutine frame. Captures would live in the closure object and could dangle if the coroutine
  // outlived it.
  return block_on([](Path db, std::string branch) -> awaitable<cli::Result<Entries>> {
    auto repo = open_repo(db);
    if (!repo) co_return std::unexpected(std::move(repo.error()));
    auto state = co_await branch_state(*repo, std::move(branch));
    if (!state) co_return std::unexpected(std::move(state.error()));
    co_return std::move(state->entries);
  }(db, branch));
}

namespace {

// Numbered arguments let the branch name appear twice. check_sync_point fills {1} with the present
// head and {2} with the recorded commit, both through short_form.
constexpr std::string_view kBranchMoved =
    "branch '{0}' is at {1} but the working copy was last synchronised to {2}; the commit would undo the "
    "change. Bring the working copy up to date first (korvane checkout {0})";

std::string short_form(std::string_view hex) { return hex.empty() ? "no commit" : std::string(hex.substr(0, 8)); }

// Gives the ref's hash without reading the commit behind it, which is enough for the comparison in
// behind_branch; read_head loads the commit and tree.
cli::Result<std::optional<ContentHash>> branch_head(const Path& db, const std::string& branch) {
  return block_on([](Path db, std::string branch) -> awaitable<cli::Result<std::optional<ContentHash>>> {
    auto repo = open_repo(db);
    if (!repo) co_return std::unexpected(std::move(repo.error()));
    auto head = co_await repo->branch_tip(std::move(branch));
    if (!head) co_return std::unexpected(cli::from(head.error()));
    co_return *head;
  }(db, branch));
}

struct Head {
  ContentHash hash;
  std::vector<ContentHash> parents;
  ContentHash tree_hash;
  // Keyed by path so that holds can look up a row and unrecorded_commit can compare whole trees
  // with one `!=`.
  std::map<std::string, ContentHash> tree;
};

// The branch's commit with its parents and tree; none without a readable one.
cli::Result<std::optional<Head>> read_head(const Path& db, const std::string& branch) {
  return block_on([](Path db, std::string branch) -> awaitable<cli::Result<std::optional<Head>>> {
    auto repo = open_repo(db);
    if (!repo) co_return std::unexpected(std::move(repo.error()));
    auto commit = co_await head_commit(*repo, std::move(branch));
    if (!commit) co_return std::unexpected(std::move(commit.error()));
    if (!*commit) co_return std::nullopt;
    auto tree = co_await tree_object(*repo, (*commit)->commit.tree);
    if (!tree) co_return std::unexpected(std::move(tree.error()));
    if (!*tree) co_return std::nullopt;
    Head head{(*commit)->hash, std::move((*commit)->commit.parents), (*commit)->commit.tree, {}};
    for (const auto& entry : (*tree)->entries) head.tree.emplace(entry.path, entry.document);
    co_return head;
  }(db, branch));
}

// Whether `row`'s change is what `tree` holds at its path.
bool holds(const std::map<std::string, ContentHash>& tree, const tables::StagedRow& row) {
  // A delete is held when the path is absent, even if it was never there. Other actions need a
  // hash equal to the tree's: a row a.xml with hash 1 is held by {a.xml: 1} but not by {a.xml: 2},
  // and a row without a hash is not held.
  auto found = tree.find(row.path);
  if (row.action == "delete") return found == tree.end();
  return row.hash && found != tree.end() && found->second == *row.hash;
}

// A commit that moved the branch on from the sync point but was not recorded:
// the branch's head and the staged rows it holds.
struct Unrecorded {
  Head head;
  std::vector<tables::StagedRow> used;
};

// The head of `branch` when it is a commit of this working copy left
// unrecorded (see finish_interrupted_commit); none otherwise.
cli::Result<std::optional<Unrecorded>> unrecorded_commit(Connection& conn, const Path& db, const std::string& branch,
                                                         const std::string& recorded) {
  auto head = read_head(db, branch);
  if (!head) return std::unexpected(std::move(head.error()));
  // `recorded` is the sync point in hex, so equality means the branch has not moved and nothing is
  // left to record.
  if (!*head || (*head)->hash.to_hex() == recorded) return std::nullopt;
  const auto& parents = (*head)->parents;
  // The head must be exactly one step past the sync point. With A recorded, a head whose parents
  // are {A} qualifies, while a merge with {A, B} or a grandchild of A does not. With an empty
  // `recorded`, only a commit without parents qualifies.
  const bool on_sync_point =
      recorded.empty() ? parents.empty() : parents.size() == 1 && parents.front().to_hex() == recorded;
  if (!on_sync_point) return std::nullopt;

  auto staged = tables::staged_rows(conn);
  if (!staged) return std::unexpected(std::move(staged.error()));
  // The commit that this working copy's commit command recorded it was making:
  // whatever was staged since, the rows it holds are the ones it used.
  auto pending = tables::pending_commit(conn);
  if (!pending) return std::unexpected(std::move(pending.error()));
  // Both the base and the tree must match, so a record left by some other attempt is not taken for
  // this head. Rows the tree does not hold stay out of `used`: if a.xml was committed with hash 1
  // and then staged again with hash 2, the newer row is not counted as committed.
  if (*pending == tables::PendingCommit{recorded, (*head)->tree_hash.to_hex()}) {
    std::vector<tables::StagedRow> used;
    for (const auto& row : *staged)
      if (holds((*head)->tree, row)) used.push_back(row);
    return Unrecorded{std::move(**head), std::move(used)};
  }
  // Without that record: a commit of exactly the staged rows.
  auto rows = tables::working_copy_rows(conn);
  if (!rows) return std::unexpected(std::move(rows.error()));
  // The tree the commit should have: the working copy's rows with the held staged rows applied.
  // Rows without a hash have no document to expect and are left out.
  std::map<std::string, ContentHash> expected;
  for (const auto& [path, hash] : *rows)
    if (hash) expected.emplace(path, *hash);
  std::vector<tables::StagedRow> used;
  for (const auto& row : *staged) {
    // A row the head does not hold may have been staged after the commit, so it is passed over;
    // the comparison below decides whether the rest explains the whole tree.
    if (!holds((*head)->tree, row)) continue;
    if (row.action == "delete")
      expected.erase(row.path);
    else
      expected[row.path] = *row.hash;
    used.push_back(row);
  }
  // Rows a=1, b=2 with a staged as 3 and b staged for deletion give {a=3}. A head tree of {a=3}
  // matches, while {a=3, c=4} holds a change this copy did not make. With no row used, even equal
  // trees do not tie the commit to this working copy.
  if (used.empty() || expected != (*head)->tree) return std::nullopt;
  return Unrecorded{std::move(**head), std::move(used)};
}

}  // namespace

cli::Result<void> finish_interrupted_commit(Connection& conn, const Path& db, const std::string& branch) {
  auto recorded = tables::sync_point(conn);
  if (!recorded) return std::unexpected(std::move(recorded.error()));
  // Without a sync point there is no base from which to recognise an unrecorded commit, so nothing
  // is done.
  if (!*recorded) return {};
  auto unrecorded = unrecorded_commit(conn, db, branch, **recorded);
  if (!unrecorded) return std::unexpected(std::move(unrecorded.error()));
  if (!*unrecorded) return {};
  const auto& tree = (*unrecorded)->head.tree;
  const tables::Entries entries(tree.begin(), tree.end());
  return tables::record_commit(conn, {branch, **recorded}, entries, (*unrecorded)->used,
                              (*unrecorded)->head.hash.to_hex());
}

// A branch without a commit is stored as an empty string, which differs from having no sync point:
// the checks below compare the empty string with the head but let a missing record pass.
cli::Result<void> record_sync_point(Connection& conn, const std::optional<ContentHash>& commit) {
  return tables::set_sync_point(conn, commit ? commit->to_hex() : std::string());
}

// Takes the head from the caller and tests plain equality, so any move of the branch fails, even
// one by this working copy. An empty record against an existing head also fails, and the message
// then says "no commit" for the recorded side.
cli::Result<void> check_sync_point(Connection& conn, const std::string& branch,
                                   const std::optional<ContentHash>& head) {
  auto recorded = tables::sync_point(conn);
  if (!recorded) return std::unexpected(std::move(recorded.error()));
  if (!*recorded) return {};
  const std::string now = head ? head->to_hex() : std::string();
  if (**recorded == now) return {};
  return std::unexpected(cli::Error(fmt::format(fmt::runtime(kBranchMoved), branch, short_form(now),
                                                short_form(**recorded))));
}

cli::Result<bool> behind_branch(Connection& conn, const Path& db, const std::string& branch) {
  auto recorded = tables::sync_point(conn);
  if (!recorded) return std::unexpected(std::move(recorded.error()));
  if (!*recorded) return false;
  auto head = branch_head(db, branch);
  if (!head) return std::unexpected(std::move(head.error()));
  // Comparing the hashes first avoids loading the commit and tree when the branch has not moved.
  if (**recorded == (*head ? (*head)->to_hex() : std::string())) return false;
  // The next commit records a commit of this working copy instead.
  auto unrecorded = unrecorded_commit(conn, db, branch, **recorded);
  if (!unrecorded) return std::unexpected(std::move(unrecorded.error()));
  // The inner optional is what counts: a moved head that is not this working copy's own commit
  // means the copy is behind.
  return !*unrecorded;
}

cli::Result<void> refresh_working_copy_table(Connection& conn, const Path& db, const std::string& branch,
                                             bool set_current) {
  // Opened before the transaction: opening a store takes the write lock for a moment.
  auto repo = open_repo(db);
  if (!repo) return std::unexpected(std::move(repo.error()));
  // The rows, marks, sync point and, if asked, current branch change in one transaction. Stopping
  // partway could pair new rows with an old sync point, and later checks would misjudge the
  // branch.
  return tables::in_transaction(conn, "failed to update working_copy", [&]() -> cli::Result<void> {
    // Read under the write lock, so no commit moves the branch before its head is recorded.
    auto head = block_on(branch_state(*repo, branch));
    if (!head) return std::unexpected(std::move(head.error()));
    if (set_current) {
      if (auto set = tables::set_current_branch(conn, branch); !set) return set;
    }
    // For a branch without a commit the entries are empty, so the table is replaced with no rows.
    if (auto replaced = tables::replace_working_copy(conn, head->entries); !replaced) return replaced;
    if (auto finished = tables::set_pending_switch(conn, ""); !finished) return finished;
    // A leftover record could make unrecorded_commit claim a later head with the same base and
    // tree as this copy's commit.
    if (auto forgotten = tables::set_pending_commit(conn, std::nullopt); !forgotten) return forgotten;
    // The hash comes from the same read as the entries stored above, so the sync point names the
    // commit those rows were taken from.
    return record_sync_point(conn, head->hash);
  });
}

}  // namespace branch

}  // namespace korvane::repo
