/*
 * Sends a parsed command to its handler, choosing by the type held in the variant and not by a
 * name. `run` covers the top level and passes the two nested actions, `remote` and `serve`, to
 * helpers that choose once more. The same console goes to whichever handler is picked. The
 * handler's outcome is returned unchanged, so errors are neither printed nor reworded on the way.
 */
#include <fmt/format.h>

#include "cli/entry.hpp"
#include "xml/overloaded.hpp"

namespace korvane::cli {

namespace {

// `cmd_list_repos` takes its own record, so that alternative is unpacked here. The others go to
// `cmd_remote` with the whole action still wrapped, which leaves telling `Add`, `Remove` and
// `List` apart to that function.
Outcome run_remote(const RemoteAction& action, Console& console) {
  if (const auto* list_repos = std::get_if<RemoteAction::ListRepos>(&action.value))
    return repo::remote::cmd_list_repos(*list_repos, console);
  return repo::remote::cmd_remote(action, console);
}

// There is no catch-all lambda, so a further alternative in `ServeAction` fails to compile until
// it is given a handler here.
Outcome run_serve(const ServeAction& action, Console& console) {
  return std::visit(korvane_xml::Overloaded{
                        [&](const ServeAction::Run& a) { return serve::cmd_serve(a, console); },
                        [&](const ServeAction::Init& a) { return serve::cmd_serve_init(a, console); },
                    },
                    action.value);
}

}  // namespace

// `std::visit` needs the same return type from each lambda, so a handler that returned something
// other than `Outcome` would break the build, as would a command without a lambda.
Outcome run(const Cli& cli, Console& console) {
  using C = Command;
  return std::visit(korvane_xml::Overloaded{
                        [&](const C::Validate& a) { return run_validate(a, console); },
                        [&](const C::Artifact& a) { return run_artifact(a, console); },
                        [&](const C::Connectivity& a) { return run_connectivity(a, console); },
                        [&](const C::Schema& a) { return run_schema(a, console); },
                        [&](const C::Query& a) { return run_query(a, console); },
                        [&](const C::Doc& a) { return doc::cmd_doc(a, console); },
                        [&](const C::Adopt& a) { return adopt::adopt(a, console); },
                        [&](const C::Init& a) {
                          // A bare repository is its file alone: PATH is then ignored.
                          if (a.bare) return repo::init::cmd_init_bare(*a.bare, console);
                          // The default is filled in here and not during conversion, so the record
                          // still shows whether a path was given: none becomes ".", the current
                          // directory, while "specs" stays "specs".
                          return repo::init::cmd_init(a.path.value_or("."), console);
                        },
                        [&](const C::Add& a) { return repo::staging::cmd_add(a, console); },
                        [&](const C::Rm& a) { return repo::staging::cmd_rm(a, console); },
                        [&](const C::Status&) { return repo::staging::cmd_status(console); },
                        [&](const C::Commit& a) { return repo::commit::cmd_commit(a, console); },
                        [&](const C::Log& a) { return repo::history::cmd_log(a, console); },
                        [&](const C::Clone& a) { return repo::init::cmd_clone(a, console); },
                        [&](const C::Push& a) { return repo::remote::cmd_push(a, console); },
                        [&](const C::Pull& a) { return repo::remote::cmd_pull(a, console); },
                        [&](const C::Branch& a) { return repo::branch::cmd_branch(a, console); },
                        [&](const C::Checkout& a) { return repo::branch::cmd_checkout(a, console); },
                        [&](const C::Remote& a) { return run_remote(a.action, console); },
                        [&](const C::Revert& a) { return repo::revert::cmd_revert(a, console); },
                        [&](const C::Diff& a) { return repo::diff::cmd_diff(a, console); },
                        [&](const C::Serve& a) { return run_serve(a.action, console); },
                    },
                    cli.command.value);
}

}  // namespace korvane::cli
