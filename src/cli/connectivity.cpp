#include "cli/handlers.hpp"

namespace korvane::cli {

Outcome run_connectivity(const Command::Connectivity&, Console&) {
  return std::unexpected(not_available("connectivity"));
}

}  // namespace korvane::cli
