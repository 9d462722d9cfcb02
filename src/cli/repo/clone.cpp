#include "cli/handlers.hpp"

namespace korvane::repo::init {

cli::Outcome cmd_clone(const cli::Command::Clone&, cli::Console&) {
  return std::unexpected(cli::not_available("clone"));
}

}  // namespace korvane::repo::init
