#include "cli/handlers.hpp"

namespace korvane::repo::init {

cli::Outcome cmd_init(const cli::Path&, cli::Console&) { return std::unexpected(cli::not_available("init")); }

cli::Outcome cmd_init_bare(const cli::Path&, cli::Console&) {
  return std::unexpected(cli::not_available("init --bare"));
}

}  // namespace korvane::repo::init
