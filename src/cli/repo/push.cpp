/*
 * Answers the push command with a not-available error and nothing else.
 */
#include "cli/handlers.hpp"

namespace korvane::repo::remote {

cli::Outcome cmd_push(const cli::Command::Push&, cli::Console&) { return std::unexpected(cli::not_available("push")); }

}  // namespace korvane::repo::remote
