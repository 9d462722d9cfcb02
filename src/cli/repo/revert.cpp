#include "cli/handlers.hpp"

namespace korvane::repo::revert {

cli::Outcome cmd_revert(const cli::Command::Revert&, cli::Console&) {
  return std::unexpected(cli::not_available("revert"));
}

}  // namespace korvane::repo::revert
