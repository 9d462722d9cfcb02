#include "cli/handlers.hpp"

namespace korvane::adopt {

cli::Outcome adopt(const cli::Command::Adopt&, cli::Console&) { return std::unexpected(cli::not_available("adopt")); }

}  // namespace korvane::adopt
