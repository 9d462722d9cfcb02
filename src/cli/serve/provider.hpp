// The repositories a running server hands out: opened from the configuration,
// swapped whole when it is reloaded.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "cli/error.hpp"
#include "cli/serve/config.hpp"
#include "repo/store/remote/server.hpp"

namespace korvane::serve {

// A served repository, with the token a connection must present to reach it when it has one.
struct ServedRepo {
  korvane_repo::store::remote::transport::Store store;
  std::optional<std::string> token;
};

using RepoMap = std::map<std::string, ServedRepo>;

// Opens every configured repository's database (created when missing); the
// first failure is "failed to open backend at {path}" and nothing is kept. A
// path that is a ws:// or wss:// URL is refused: only database files are served.
cli::Result<RepoMap> build_repos(const ServerConfig& config);

// The server's view of the repository map. Requests hold the lock only to look
// a store up; a store still in use outlives a reload that drops it.
class DynamicProvider final : public korvane_repo::store::remote::server::RepositoryProvider {
 public:
  // Storage "repository not found: {name}" for a name the map lacks.
  boost::asio::awaitable<korvane_repo::error::Result<korvane_repo::store::remote::transport::Store>> get(
      std::string name) override;
  // The names, in the map's order.
  boost::asio::awaitable<korvane_repo::error::Result<std::vector<std::string>>> list() override;
  // A repository with a token of its own only to a connection that presented
  // it; any other only to a connection that presented a server-wide token.
  bool may_access(const std::string& name, const korvane_repo::store::remote::server::Identity& who) override;
  // Replaces the whole map and the server-wide tokens (the users').
  void reload(RepoMap repos, const std::set<std::string>& wide_tokens);

 private:
  std::shared_mutex lock_;
  RepoMap repos_;
  std::vector<std::array<unsigned char, 32>> wide_tokens_;  // SHA-256 digests
};

}  // namespace korvane::serve
