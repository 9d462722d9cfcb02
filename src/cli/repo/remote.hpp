// Remotes: the table of named remotes, what a remote's URL names (a repository
// database on disk or a repository on a WebSocket server), and opening it as a
// store. Push, pull and clone use these.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "cli/error.hpp"
#include "cli/repo/database.hpp"
#include "repo/store/remote/transport.hpp"

namespace korvane::repo::remote {

inline constexpr std::string_view kDefaultRemote = "origin";

struct RemoteTarget {
  // A repository database file, or a directory holding ".korvane.db".
  struct Local {
    Path path;
  };
  // A repository on a server: the whole URL and the repository it names.
  struct Ws {
    std::string url;
    std::string repository;
    std::optional<std::string> token;
  };
  std::variant<Local, Ws> value;
};

using RemoteStoreHandle = korvane_repo::store::remote::transport::Store;

// (URL, token) of the remote `name` ("origin" when none); fails with
// "remote '{}' not found (use 'korvane remote add {} <url>')".
cli::Result<std::pair<std::string, std::optional<std::string>>> resolve_remote(Connection& db,
                                                                              const std::optional<std::string>& name);

// A "ws://" or "wss://" URL (case-sensitive) is a server repository named by
// the last non-empty segment of its path ("ws:// URL must contain a repository
// path segment" without one); any other text is a local path (token dropped).
cli::Result<RemoteTarget> parse_remote_url(std::string url, std::optional<std::string> token);

// The database file a local path names: the path itself, or the ".korvane.db"
// of a directory that holds one.
Path local_database(const Path& path);

// Opens the target as a store. A local target must already be a repository
// database: nothing is created. Contexts: "failed to open local remote at {}",
// "failed to connect to {}".
boost::asio::awaitable<cli::Result<RemoteStoreHandle>> open_remote(const RemoteTarget& target);

}  // namespace korvane::repo::remote
