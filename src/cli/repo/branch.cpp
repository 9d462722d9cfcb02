#include "cli/handlers.hpp"

namespace korvane::repo::branch {

cli::Outcome cmd_branch(const cli::Command::Branch&, cli::Console&) {
  return std::unexpected(cli::not_available("branch"));
}

}  // namespace korvane::repo::branch
