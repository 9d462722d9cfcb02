#include "cli/handlers.hpp"

namespace korvane::repo::staging {

cli::Outcome cmd_add(const cli::Command::Add&, cli::Console&) { return std::unexpected(cli::not_available("add")); }

}  // namespace korvane::repo::staging
