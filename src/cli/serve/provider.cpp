#include "cli/serve/provider.hpp"

#include <fmt/format.h>

#include <mutex>

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <array>

#include "repo/store/remote/texts.hpp"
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
    repos.emplace(name, ServedRepo{transport::make_store(std::make_shared<korvane_repo::store::sqlite::SqliteStore>(
                                       std::move(*store))),
                                   repo.token});
  }
  return repos;
}

boost::asio::awaitable<Result<transport::Store>> DynamicProvider::get(std::string name) {
  std::shared_lock guard(lock_);
  const auto it = repos_.find(name);
  if (it == repos_.end())
    co_return std::unexpected(
        Error::storage(fmt::format(fmt::runtime(korvane_repo::store::remote::texts::kRepositoryNotFound), name)));
  co_return it->second.store;
}

boost::asio::awaitable<Result<std::vector<std::string>>> DynamicProvider::list() {
  std::shared_lock guard(lock_);
  std::vector<std::string> names;
  for (const auto& [name, store] : repos_) names.push_back(name);
  co_return names;
}

bool DynamicProvider::may_access(const std::string& name, const korvane_repo::store::remote::server::Identity& who) {
  std::shared_lock guard(lock_);
  const auto it = repos_.find(name);
  if (it == repos_.end() || !it->second.token) return true;
  if (!who.token) return false;
  // Compared through their digests, in time that does not depend on where they differ.
  const auto digest = [](const std::string& token) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> out{};
    SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), out.data());
    return out;
  };
  const auto wanted = digest(*it->second.token);
  const auto presented = digest(*who.token);
  return CRYPTO_memcmp(wanted.data(), presented.data(), wanted.size()) == 0;
}

void DynamicProvider::reload(RepoMap repos) {
  RepoMap old;
  {
    std::unique_lock guard(lock_);
    old = std::exchange(repos_, std::move(repos));
  }
}

}  // namespace korvane::serve
