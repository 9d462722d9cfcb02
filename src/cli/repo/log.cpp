#include "cli/handlers.hpp"

namespace korvane::repo::history {

cli::Outcome cmd_log(const cli::Command::Log&, cli::Console&) { return std::unexpected(cli::not_available("log")); }

}  // namespace korvane::repo::history
