#include "cli/handlers.hpp"

namespace korvane::repo::commit {

cli::Outcome cmd_commit(const cli::Command::Commit&, cli::Console&) {
  return std::unexpected(cli::not_available("commit"));
}

}  // namespace korvane::repo::commit
