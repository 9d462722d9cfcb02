/*
 * Opens the configured databases into a map of stores, and answers lookups and access checks on
 * that map while it may be replaced. build_repos makes a map without touching the provider; reload
 * then swaps it in together with the digests of the server-wide tokens. One shared mutex covers
 * both, so a request never sees new repositories with old tokens.
 */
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
using Digest = std::array<unsigned char, SHA256_DIGEST_LENGTH>;

// Gives tokens of any length the same 32 bytes, so that same can compare a fixed size.
Digest digest(const std::string& token) {
  Digest out{};
  SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), out.data());
  return out;
}

// Tokens are compared through their digests, in time that does not depend on where they differ.
bool same(const Digest& a, const Digest& b) { return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0; }
}  // namespace

cli::Result<RepoMap> build_repos(const ServerConfig& config) {
  RepoMap repos;
  for (const auto& [name, repo] : config.repos) {
    const std::string failure = fmt::format("failed to open backend at {}", repo.path);
    if (repo.path.starts_with("ws://") || repo.path.starts_with("wss://"))
      return std::unexpected(cli::Error("a served repository must be a database file, not a URL").context(failure));
    // A missing database is made private before SQLite creates it; names SQLite
    // reads as URIs or as a database of its own are left to it.
    if (!repo.path.empty() && repo.path != ":memory:" && !repo.path.starts_with("file:"))
      if (auto ec = repo::create_private_file(repo.path)) return std::unexpected(cli::Error(ec.message()).context(failure));
    auto store = korvane_repo::store::sqlite::SqliteStore::open(repo.path);
    if (!store) return std::unexpected(cli::from(store.error()).context(failure));
    repos.emplace(name, ServedRepo{transport::make_store(std::make_shared<korvane_repo::store::sqlite::SqliteStore>(
                                       std::move(*store))),
                                   repo.token});
  }
  return repos;
}

// The name is a value, so the coroutine frame owns it. Nothing is awaited under the guard: a
// shared_mutex has to be unlocked by the thread that locked it.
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
  // An unknown name passes here; get answers it with the not-found error.
  if (it == repos_.end()) return true;
  if (!who.token) return !it->second.token;
  const Digest presented = digest(*who.token);
  // A token of its own shuts out the server-wide ones: with own token a and wide token b,
  // presenting b gives false here and the loop below is not reached.
  if (it->second.token) return same(digest(*it->second.token), presented);
  // A repository without a token of its own is open to the server-wide tokens only.
  bool found = false;
  // Runs through the whole list without stopping at a match, so the time taken does not tell which
  // token matched.
  for (const auto& wide : wide_tokens_) found |= same(wide, presented);
  return found;
}

void DynamicProvider::reload(RepoMap repos, const std::set<std::string>& wide_tokens) {
  std::vector<Digest> digests;
  for (const auto& token : wide_tokens) digests.push_back(digest(token));
  // Declared outside the locked block so that the replaced map is destroyed after the lock is
  // released; dropping stores under it would hold up lookups.
  RepoMap old;
  {
    std::unique_lock guard(lock_);
    old = std::exchange(repos_, std::move(repos));
    wide_tokens_ = std::move(digests);
  }
}

}  // namespace korvane::serve
