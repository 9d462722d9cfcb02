#include "cli/handlers.hpp"

namespace korvane::cli {

Outcome run_query(const Command::Query&, Console&) { return std::unexpected(not_available("query")); }

}  // namespace korvane::cli
