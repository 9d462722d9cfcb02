#include "cli/handlers.hpp"

namespace korvane::cli {

Outcome run_schema(const Command::Schema&, Console&) { return std::unexpected(not_available("schema")); }

}  // namespace korvane::cli
