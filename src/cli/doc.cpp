#include "cli/handlers.hpp"

namespace korvane::doc {

cli::Outcome cmd_doc(const cli::Command::Doc&, cli::Console&) { return std::unexpected(cli::not_available("doc")); }

}  // namespace korvane::doc
