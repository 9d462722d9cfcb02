#include "cli/handlers.hpp"

namespace korvane::repo::staging {

cli::Outcome cmd_rm(const cli::Command::Rm&, cli::Console&) { return std::unexpected(cli::not_available("rm")); }

}  // namespace korvane::repo::staging
