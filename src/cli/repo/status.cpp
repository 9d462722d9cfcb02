#include "cli/handlers.hpp"

namespace korvane::repo::staging {

cli::Outcome cmd_status(cli::Console&) { return std::unexpected(cli::not_available("status")); }

}  // namespace korvane::repo::staging
