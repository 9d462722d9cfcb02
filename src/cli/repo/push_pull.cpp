#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <set>

#include "cli/handlers.hpp"
#include "cli/repo/checked_texts.hpp"
#include "cli/repo/local_changes.hpp"
#include "cli/repo/ref_gate.hpp"
#include "cli/repo/remote.hpp"
#include "cli/repo/store.hpp"
#include "cli/repo/tables.hpp"
#include "cli/repo/tree_files.hpp"
#include "cli/repo/working_copy.hpp"
#include "cli/repo/working_copy_lock.hpp"
#include "repo/store/refs.hpp"

namespace korvane::repo::remote {

namespace {

using boost::asio::awaitable;
namespace sync = korvane_repo::sync;

enum class Direction { Push, Pull };

constexpr std::string_view failure(Direction direction) {
  return direction == Direction::Push ? "push failed" : "pull failed";
}

// What a pull hands the transfer: where the texts its check of the objects
// received writes go, the gate its ref moves wait at, and the check of the
// tree the current branch moves to, which runs before any ref moves.
struct PullSide {
  CheckedTexts& texts;
  RefGate& gate;
  std::string branch;
  std::function<cli::Result<void>(const tables::Entries&)> check_tree;
};

// The entries of the tree of `commit`.
awaitable<cli::Result<tables::Entries>> commit_entries(const Repository& repo, korvane_xml::hash::ContentHash commit) {
  auto object = co_await repo.get_object(commit);
  if (!object) co_return std::unexpected(cli::from(object.error()));
  const auto* found = *object ? (*object)->as<korvane_repo::object::CommitObject>() : nullptr;
  if (!found) co_return std::unexpected(cli::from(korvane_repo::error::Error::not_found(commit)));
  auto tree = co_await repo.read_tree(found->tree);
  if (!tree) co_return std::unexpected(cli::from(tree.error()));
  tables::Entries entries;
  for (const auto& entry : tree->entries) entries.emplace_back(entry.path, entry.document);
  co_return entries;
}

// Pulls with every ref write held back until the tree the current branch
// moves to passed the check and the gate opened.
awaitable<cli::Result<sync::SyncReport>> pull_branches(const Repository& local, const RemoteStoreHandle& remote,
                                                       PullSide& pull) {
  const sync::FastForwardOnly rule;
  const HeldRefStore held(local.store());
  auto report = co_await korvane_repo::repo::ops::pull_refs(local.store(), held, *remote.objects, *remote.refs,
                                                           std::string(korvane_repo::refs::kHeadsPrefix), rule,
                                                           pull.texts.receiver());
  if (!report) co_return std::unexpected(cli::from(report.error()).context("pull failed"));
  if (auto moved = held.written(korvane_repo::refs::branch_ref(pull.branch)); moved && *moved) {
    auto entries = co_await commit_entries(local, **moved);
    if (!entries) co_return std::unexpected(std::move(entries.error()).context("pull failed"));
    if (auto checked = pull.check_tree(*entries); !checked)
      co_return std::unexpected(std::move(checked.error()).context("cannot pull"));
  }
  const GatedRefStore gated(local.store(), pull.gate);
  auto refused = co_await held.apply(gated);
  if (!refused) co_return std::unexpected(cli::from(refused.error()).context("pull failed"));
  report->written -= refused->size();
  for (auto& ref : *refused) report->refused.push_back(std::move(ref));
  co_return std::move(*report);
}

// Brings the branches of one side to the other, fast-forward only; reports
// the branches moved and those refused. A pull gives `pull`.
awaitable<cli::Result<sync::SyncReport>> sync_branches(Path db, std::string url, std::optional<std::string> token,
                                                       Direction direction, std::optional<PullSide> pull = {}) {
  auto local = open_repo(db);
  if (!local) co_return std::unexpected(std::move(local.error()));
  auto target = parse_remote_url(std::move(url), std::move(token));
  if (!target) co_return std::unexpected(std::move(target.error()));
  auto remote = co_await open_remote(*target);
  if (!remote) co_return std::unexpected(std::move(remote.error()));
  if (direction == Direction::Pull) co_return co_await pull_branches(*local, *remote, *pull);
  const sync::FastForwardOnly rule;
  auto report =
      co_await local->push_refs(*remote->objects, *remote->refs, std::string(korvane_repo::refs::kHeadsPrefix), rule);
  if (!report) co_return std::unexpected(cli::from(report.error()).context(std::string(failure(direction))));
  co_return std::move(*report);
}

// Every refused branch with its reason, by name, as one error.
cli::Error refusals(const sync::SyncReport& report, Direction direction) {
  std::vector<const sync::RefusedRef*> sorted;
  for (const auto& refused : report.refused) sorted.push_back(&refused);
  std::ranges::sort(sorted, {}, &sync::RefusedRef::name);
  std::string reasons;
  for (const auto* refused : sorted) {
    if (!reasons.empty()) reasons += "; ";
    reasons += refused->error.message();
  }
  return cli::Error(std::move(reasons)).context(std::string(failure(direction)));
}

// Whether the tree `incoming` can replace the files `old_paths` below `root`:
// every path one a working copy may hold and, once the old files it lacks are
// gone, writable here.
cli::Result<void> writable_here(const Path& root, const tables::Entries& incoming,
                                const std::vector<std::string>& old_paths) {
  const auto paths = tables::paths_of(incoming);
  if (auto checked = tree_files::check_paths(paths); !checked) return checked;
  const std::set<std::string> kept(paths.begin(), paths.end());
  std::vector<std::string> obsolete;
  for (const auto& path : old_paths)
    if (!kept.contains(path)) obsolete.push_back(path);
  return tree_files::Update::check(root, paths, obsolete);
}

bool refused(const sync::SyncReport& report, const std::string& branch) {
  const std::string ref = korvane_repo::refs::branch_ref(branch);
  return std::ranges::any_of(report.refused, [&](const auto& r) { return r.name == ref; });
}

}  // namespace

cli::Outcome cmd_push(const cli::Command::Push& args, cli::Console& console) {
  auto opened = open_current_repo();
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto remote = resolve_remote(opened->db, args.remote);
  if (!remote) return std::unexpected(std::move(remote.error()));
  console.out << fmt::format("Pushing to {}...\n", remote->first);
  auto report = block_on(sync_branches(opened->location.db, remote->first, remote->second, Direction::Push));
  if (!report) return std::unexpected(std::move(report.error()));
  console.out << (report->written > 0 ? fmt::format("Pushed {} ref(s)\n", report->written) : "Everything up-to-date\n");
  if (!report->refused.empty()) return std::unexpected(refusals(*report, Direction::Push));
  return cli::ExitStatus::Success;
}

cli::Outcome cmd_pull(const cli::Command::Pull& args, cli::Console& console) {
  auto opened = open_current_repo();
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto lock = WorkingCopyLock::take(opened->location.root, "pull");
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto remote = resolve_remote(opened->db, args.remote);
  if (!remote) return std::unexpected(std::move(remote.error()));
  auto branch = tables::current_branch(opened->db);
  if (!branch) return std::unexpected(std::move(branch.error()));
  // The files on disk from before: the branch's, and those working_copy
  // records (they differ when an earlier update stopped). The branch's files
  // are written over them: edits no commit holds stop the pull before
  // anything moves.
  const Path& root = opened->location.root;
  auto old_files = branch::head_tree_entries(opened->location.db, *branch);
  if (!old_files) return std::unexpected(std::move(old_files.error()));
  auto recorded = tables::working_copy_entries(opened->db);
  if (!recorded) return std::unexpected(std::move(recorded.error()));
  old_files->insert(old_files->end(), recorded->begin(), recorded->end());
  const auto listed = tables::paths_of(*old_files);
  const std::set<std::string> unique(listed.begin(), listed.end());
  const std::vector<std::string> old_paths(unique.begin(), unique.end());
  // Each later check reads again only the files that changed since. The
  // transfer runs meanwhile; no ref moves before this check passed, nor
  // before every path of the branch's new tree proved writable here.
  branch::FilesSeen seen;
  CheckedTexts texts;
  auto report = run_while_checking<sync::SyncReport>(
      [&](RefGate& gate) {
        const auto writable = [&](const tables::Entries& incoming) { return writable_here(root, incoming, old_paths); };
        return sync_branches(opened->location.db, remote->first, remote->second, Direction::Pull,
                             PullSide{texts, gate, *branch, writable});
      },
      [&]() -> cli::Result<void> {
        if (auto kept = branch::check_nothing_is_lost(opened->db, root, *old_files, {}, "pull", &seen); !kept)
          return kept;
        console.out << fmt::format("Pulling from {}...\n", remote->first) << std::flush;
        return {};
      });
  if (!report) return std::unexpected(std::move(report.error()));
  console.out << (report->written > 0 ? fmt::format("Pulled {} ref(s)\n", report->written) : "Already up-to-date\n");
  // A refused current branch leaves the working copy as it was.
  if (refused(*report, *branch)) return std::unexpected(refusals(*report, Direction::Pull));
  // Untracked files where the pulled tree puts a file.
  auto new_tree = branch::head_tree_entries(opened->location.db, *branch);
  if (!new_tree) return std::unexpected(std::move(new_tree.error()));
  const auto nothing_lost = [&] {
    return branch::check_nothing_is_lost(opened->db, root, *old_files, *new_tree, "pull", &seen);
  };
  if (auto kept = nothing_lost(); !kept) return std::unexpected(std::move(kept.error()));
  // Once more right before the files are written: an edit made meanwhile
  // stops the pull too. Files the branch no longer holds go, as in a checkout.
  if (auto exported = init::update_working_copy(opened->db, opened->location.db, root, *branch, {{}, old_paths}, {},
                                                texts.lookup(), nothing_lost);
      !exported)
    return std::unexpected(std::move(exported.error()));
  auto second = open_cli_db(opened->location.db);
  if (!second) return std::unexpected(std::move(second.error()));
  if (auto refreshed = branch::refresh_working_copy_table(*second, opened->location.db, *branch); !refreshed)
    return std::unexpected(std::move(refreshed.error()));
  if (!report->refused.empty()) return std::unexpected(refusals(*report, Direction::Pull));
  return cli::ExitStatus::Success;
}

}  // namespace korvane::repo::remote
