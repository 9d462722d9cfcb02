#include <fmt/format.h>

#include <algorithm>
#include <ostream>

#include "cli/handlers.hpp"
#include "cli/repo/checked_texts.hpp"
#include "cli/repo/local_changes.hpp"
#include "cli/repo/ref_gate.hpp"
#include "cli/repo/remote.hpp"
#include "cli/repo/store.hpp"
#include "cli/repo/tables.hpp"
#include "cli/repo/working_copy.hpp"
#include "cli/repo/working_copy_lock.hpp"
#include "repo/refs.hpp"

namespace korvane::repo::remote {

namespace {

using boost::asio::awaitable;
namespace sync = korvane_repo::sync;

enum class Direction { Push, Pull };

constexpr std::string_view failure(Direction direction) {
  return direction == Direction::Push ? "push failed" : "pull failed";
}

// What a pull hands the transfer: where the texts its check of the objects
// received writes go, and the gate its ref moves wait at.
struct PullSide {
  CheckedTexts& texts;
  RefGate& gate;
};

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
  const sync::FastForwardOnly rule;
  const std::string prefix(korvane_repo::refs::kHeadsPrefix);
  korvane_repo::error::Result<sync::SyncReport> report;
  if (direction == Direction::Push) {
    report = co_await local->push_refs(*remote->objects, *remote->refs, prefix, rule);
  } else {
    const GatedRefStore refs(local->store(), pull->gate);
    report = co_await korvane_repo::repo::ops::pull_refs(local->store(), refs, *remote->objects, *remote->refs, prefix,
                                                         rule, pull->texts.receiver());
  }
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
  // The branch's files are written over the working copy: edits no commit
  // holds stop the pull before anything moves.
  const Path& root = opened->location.root;
  auto old_tree = branch::head_tree_entries(opened->location.db, *branch);
  if (!old_tree) return std::unexpected(std::move(old_tree.error()));
  // Each later check reads again only the files that changed since. The
  // transfer runs meanwhile; no ref moves before this check passed.
  branch::FilesSeen seen;
  CheckedTexts texts;
  auto report = run_while_checking<sync::SyncReport>(
      [&](RefGate& gate) {
        return sync_branches(opened->location.db, remote->first, remote->second, Direction::Pull,
                             PullSide{texts, gate});
      },
      [&]() -> cli::Result<void> {
        if (auto kept = branch::check_nothing_is_lost(opened->db, root, *old_tree, {}, "pull", &seen); !kept)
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
    return branch::check_nothing_is_lost(opened->db, root, *old_tree, *new_tree, "pull", &seen);
  };
  if (auto kept = nothing_lost(); !kept) return std::unexpected(std::move(kept.error()));
  // Once more right before the files are written: an edit made meanwhile stops the pull too.
  if (auto exported =
          init::update_working_copy(opened->db, opened->location.db, root, *branch, {}, {}, texts.lookup(), nothing_lost);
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
