#include "cli/handlers.hpp"

namespace korvane::repo::remote {

cli::Outcome cmd_remote(const cli::RemoteAction&, cli::Console&) {
  return std::unexpected(cli::not_available("remote"));
}

cli::Outcome cmd_list_repos(const cli::RemoteAction::ListRepos&, cli::Console&) {
  return std::unexpected(cli::not_available("remote list-repos"));
}

}  // namespace korvane::repo::remote
