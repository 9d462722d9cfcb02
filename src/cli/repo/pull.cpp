/*
 * Answers the pull command with a not-available error and nothing else.
 */
#include "cli/handlers.hpp"

namespace korvane::repo::remote {

cli::Outcome cmd_pull(const cli::Command::Pull&, cli::Console&) { return std::unexpected(cli::not_available("pull")); }

}  // namespace korvane::repo::remote
