#include "cli/handlers.hpp"

namespace korvane::cli {

Outcome run_artifact(const Command::Artifact&, Console&) { return std::unexpected(not_available("artifact")); }

}  // namespace korvane::cli
