// The command handlers that `run` dispatches to, one per command, each defined in a
// file of its own (src/cli/<command>.cpp, src/cli/repo/<command>.cpp).
#pragma once

#include <string_view>

#include "cli/command.hpp"
#include "cli/console.hpp"
#include "cli/error.hpp"

namespace korvane::cli {

// How a command that did not fail ends. Findings (exit status 1) is for validate
// with structural errors and artifact --drift with drifted mappings.
enum class ExitStatus { Success = 0, Findings = 1 };

// A handler's outcome: its exit status, or the error chain to report.
using Outcome = Result<ExitStatus>;

Outcome run_validate(const Command::Validate& args, Console& console);
Outcome run_artifact(const Command::Artifact& args, Console& console);
Outcome run_connectivity(const Command::Connectivity& args, Console& console);
Outcome run_schema(const Command::Schema& args, Console& console);
Outcome run_query(const Command::Query& args, Console& console);

}  // namespace korvane::cli

namespace korvane::doc {
cli::Outcome cmd_doc(const cli::Command::Doc& args, cli::Console& console);
}

namespace korvane::adopt {
cli::Outcome adopt(const cli::Command::Adopt& args, cli::Console& console);
}

namespace korvane::repo::init {
cli::Outcome cmd_init(const cli::Path& path, cli::Console& console);
cli::Outcome cmd_init_bare(const cli::Path& bare, cli::Console& console);
cli::Outcome cmd_clone(const cli::Command::Clone& args, cli::Console& console);
}  // namespace korvane::repo::init

namespace korvane::repo::staging {
cli::Outcome cmd_add(const cli::Command::Add& args, cli::Console& console);
cli::Outcome cmd_rm(const cli::Command::Rm& args, cli::Console& console);
cli::Outcome cmd_status(cli::Console& console);
}  // namespace korvane::repo::staging

namespace korvane::repo::commit {
cli::Outcome cmd_commit(const cli::Command::Commit& args, cli::Console& console);
}

namespace korvane::repo::history {
cli::Outcome cmd_log(const cli::Command::Log& args, cli::Console& console);
}

namespace korvane::repo::remote {
cli::Outcome cmd_push(const cli::Command::Push& args, cli::Console& console);
cli::Outcome cmd_pull(const cli::Command::Pull& args, cli::Console& console);
// The actions add, remove and list.
cli::Outcome cmd_remote(const cli::RemoteAction& action, cli::Console& console);
cli::Outcome cmd_list_repos(const cli::RemoteAction::ListRepos& args, cli::Console& console);
}  // namespace korvane::repo::remote

namespace korvane::repo::branch {
cli::Outcome cmd_branch(const cli::Command::Branch& args, cli::Console& console);
cli::Outcome cmd_checkout(const cli::Command::Checkout& args, cli::Console& console);
}  // namespace korvane::repo::branch

namespace korvane::repo::revert {
cli::Outcome cmd_revert(const cli::Command::Revert& args, cli::Console& console);
}

namespace korvane::repo::diff {
cli::Outcome cmd_diff(const cli::Command::Diff& args, cli::Console& console);
}

namespace korvane::serve {
cli::Outcome cmd_serve(const cli::ServeAction::Run& args, cli::Console& console);
cli::Outcome cmd_serve_init(const cli::ServeAction::Init& args, cli::Console& console);
}  // namespace korvane::serve
