#include "cli/handlers.hpp"

namespace korvane::serve {

cli::Outcome cmd_serve(const cli::ServeAction::Run&, cli::Console&) {
  return std::unexpected(cli::not_available("serve run"));
}

cli::Outcome cmd_serve_init(const cli::ServeAction::Init&, cli::Console&) {
  return std::unexpected(cli::not_available("serve init"));
}

}  // namespace korvane::serve
