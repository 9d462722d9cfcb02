// The repository server's configuration file: a YAML mapping with the listen
// address, the users and their tokens, and the repositories served by name.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/error.hpp"
#include "cli/repo/database.hpp"

namespace korvane::serve {

struct UserConfig {
  std::string name;
  std::string token;
};

struct RepoConfig {
  std::string path;                  // the repository's database file
  std::optional<std::string> token;  // when set, only connections presenting it reach the repository
};

// PEM files that make the server speak wss://.
struct TlsConfig {
  std::string cert;
  std::string key;
  friend bool operator==(const TlsConfig&, const TlsConfig&) = default;
};

// What one connection may hold or take; an absent key keeps the server's default.
struct LimitsConfig {
  std::optional<std::uint64_t> handshake_timeout_ms;
  std::optional<std::uint64_t> idle_timeout_ms;
  std::optional<std::uint64_t> max_transactions;
  std::optional<std::uint64_t> max_pending_bytes;
  friend bool operator==(const LimitsConfig&, const LimitsConfig&) = default;
};

struct ServerConfig {
  std::string listen;
  std::vector<UserConfig> users;
  std::map<std::string, RepoConfig> repos;
  std::optional<TlsConfig> tls;
  LimitsConfig limits;
};

// Reads and parses the file: "failed to read config file {}", or "failed to
// parse server config YAML" over the reader's message. Unknown keys are
// ignored; a missing required key, a repeated key or a value of the wrong kind fails.
// A limits.max_pending_bytes below server::kMinPendingBytes fails with a
// message of its own, naming the setting and the floor.
cli::Result<ServerConfig> load_config(const repo::Path& path);

// The configuration as YAML: keys in the order listen, users, repos (tls when set).
std::string write_config(const ServerConfig& config);

// The keys read only at start (listen, tls, limits, in that order) whose
// values differ between `running` and `next`.
std::vector<std::string> start_only_changes(const ServerConfig& running, const ServerConfig& next);

// The tokens a connection may present: every user's and every repository's own.
std::set<std::string> collect_tokens(const ServerConfig& config);
// The server-wide tokens: the users'.
std::set<std::string> user_tokens(const ServerConfig& config);

}  // namespace korvane::serve
