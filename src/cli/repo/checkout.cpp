/*
 * Answers the checkout command with a not-available error, whatever its arguments.
 */
#include "cli/handlers.hpp"

namespace korvane::repo::branch {

cli::Outcome cmd_checkout(const cli::Command::Checkout&, cli::Console&) {
  return std::unexpected(cli::not_available("checkout"));
}

}  // namespace korvane::repo::branch
