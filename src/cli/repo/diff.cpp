#include "cli/handlers.hpp"

namespace korvane::repo::diff {

cli::Outcome cmd_diff(const cli::Command::Diff&, cli::Console&) { return std::unexpected(cli::not_available("diff")); }

}  // namespace korvane::repo::diff
