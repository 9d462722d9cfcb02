#include "cli/serve/provider.hpp"

#include <fmt/format.h>

#include <mutex>

#include "repo/store/sqlite/sqlite.hpp"

namespace korvane::serve {

namespace {
namespace transport = korvane_repo::store::remote::transport;
using korvane_repo::error::Error;
using korvane_repo::error::Result;
}  // namespace

cli::Result<RepoMap> build_repos(const ServerConfig& config) {
  RepoMap repos;
  for (const auto& [name, repo] : config.repos) {
    const std::string failure = fmt::format("failed to open backend at {}", repo.path);
    if (repo.path.starts_with("ws://") || repo.path.starts_with("wss://"))
      return std::unexpected(cli::Error("a served repository must be a database file, not a URL").context(failure));
    auto store = korvane_repo::store::sqlite::SqliteStore::open(repo.path);
    if (!store) return std::unexpected(cli::from(store.error()).context(failure));
    repos.emplace(name, transport::make_store(std::make_shared<korvane_repo::store::sqlite::SqliteStore>(std::move(*store))));
  }
  return repos;
}

boost::asio::awaitable<Result<transport::Store>> DynamicProvider::get(std::string name) {
  std::shared_lock guard(lock_);
  const auto it = repos_.find(name);
  if (it == repos_.end()) co_return std::unexpected(Error::storage(fmt::format("repository not found: {}", name)));
  co_return it->second;
}

boost::asio::awaitable<Result<std::vector<std::string>>> DynamicProvider::list() {
  std::shared_lock guard(lock_);
  std::vector<std::string> names;
  for (const auto& [name, store] : repos_) names.push_back(name);
  co_return names;
}

void DynamicProvider::reload(RepoMap repos) {
  RepoMap old;
  {
    std::unique_lock guard(lock_);
    old = std::exchange(repos_, std::move(repos));
  }
}

}  // namespace korvane::serve
