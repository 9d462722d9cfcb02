#include "cli/handlers.hpp"

namespace korvane::cli {

Outcome run_validate(const Command::Validate&, Console&) { return std::unexpected(not_available("validate")); }

}  // namespace korvane::cli
