/*
 * Manages the named remotes of a repository and opens the stores they point at. To reach a remote,
 * a caller turns its name into a URL and token with resolve_remote, the URL into a local path or
 * WebSocket target with parse_remote_url, and the target into a store handle with open_remote.
 * Both kinds of target end in the same handle type, so the transfer code need not tell them apart.
 * cmd_remote edits or lists the stored remotes, while cmd_list_repos asks a server directly.
 */
#include "cli/repo/remote.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include <filesystem>

#include <boost/asio/this_coro.hpp>

#include "cli/handlers.hpp"
#include "cli/repo/store.hpp"
#include "cli/repo/tables.hpp"
#include "repo/store/remote/client.hpp"
#include "repo/store/remote/websocket/client.hpp"

namespace korvane::repo::remote {

namespace {

namespace fs = std::filesystem;
namespace websocket = korvane_repo::store::remote::websocket;
namespace client = korvane_repo::store::remote::client;
using boost::asio::awaitable;
using korvane_repo::store::sqlite::Connection;

cli::Outcome add(Connection& db, const cli::RemoteAction::Add& args, std::ostream& out) {
  if (auto added = tables::set_remote(db, {args.name, args.url, args.token}); !added)
    return std::unexpected(std::move(added.error()).context("failed to add remote"));
  out << fmt::format("remote '{}' added -> {}\n", args.name, args.url);
  return cli::ExitStatus::Success;
}

cli::Outcome remove(Connection& db, const cli::RemoteAction::Remove& args, std::ostream& out) {
  auto removed = tables::delete_remote(db, args.name);
  if (!removed) return std::unexpected(std::move(removed.error()));
  // delete_remote gives false when no remote has the name; that is an error here, so a mistyped
  // name does not look like a removal.
  if (!*removed) return std::unexpected(cli::Error(fmt::format("remote '{}' not found", args.name)));
  out << fmt::format("remote '{}' removed\n", args.name);
  return cli::ExitStatus::Success;
}

cli::Outcome list(Connection& db, std::ostream& out) {
  auto remotes = tables::remotes(db);
  if (!remotes) return std::unexpected(std::move(remotes.error()));
  // Shows only that a token is set, not the token itself, so the listing does not reveal it.
  for (const auto& remote : *remotes)
    out << fmt::format("{}\t{}{}\n", remote.name, remote.url, remote.token ? "\t(token set)" : "");
  return cli::ExitStatus::Success;
}

std::shared_ptr<const websocket::WsRequestTransformer> bearer(const std::optional<std::string>& token) {
  // Null stands for no token. A token that is present but empty still makes a BearerToken.
  if (!token) return nullptr;
  return std::make_shared<websocket::BearerToken>(*token);
}

// A coroutine that takes references: `url` and `token` must live until it ends. Its callers await
// it at once, while they still hold the strings.
awaitable<cli::Result<std::shared_ptr<websocket::WsTransport>>> connect(const std::string& url,
                                                                         const std::optional<std::string>& token) {
  auto connected = co_await websocket::WsTransport::connect(url, bearer(token));
  if (!connected) co_return std::unexpected(cli::from(connected.error()).context(fmt::format("failed to connect to {}", url)));
  co_return std::move(*connected);
}

// Whether `db` is an SQLite file holding the object store's tables; never creates or changes it.
cli::Result<void> require_repository_database(const Path& db) {
  const std::string failure = fmt::format("failed to open local remote at {}", db.string());
  std::error_code ec;
  // The error_code form does not throw: a missing path, a directory and a path that cannot be
  // examined all end in the same message.
  if (!fs::is_regular_file(db, ec))
    return std::unexpected(cli::Error("no repository database there").context(failure));
  // Without SQLITE_OPEN_CREATE a missing file is not made, and read-only access keeps an existing
  // one as it is. NOMUTEX suits a connection that stays within this call.
  auto conn = Connection::open(db.string(), {.flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, .busy_timeout_ms = 5000});
  if (!conn) return std::unexpected(sql_cause(conn.error()).context(failure));
  // SQLite can put off reading a file until the first query, so a file that is no database may
  // pass the open above and fail only here. A real database of some other program gets past this
  // query and is turned away by the test of its result.
  auto found = tables::has_store_tables(*conn);
  if (!found) return std::unexpected(std::move(found.error()).context(failure));
  if (!*found) return std::unexpected(cli::Error("not a korvane repository database").context(failure));
  return {};
}

}  // namespace

cli::Result<std::pair<std::string, std::optional<std::string>>> resolve_remote(Connection& db,
                                                                              const std::optional<std::string>& name) {
  const std::string remote = name.value_or(std::string(kDefaultRemote));
  auto found = tables::find_remote(db, remote);
  if (!found) return std::unexpected(std::move(found.error()));
  // Two layers: the outer result fails when the lookup itself failed, the inner one is empty when
  // no remote has this name.
  if (!*found)
    return std::unexpected(
        cli::Error(fmt::format("remote '{}' not found (use 'korvane remote add {} <url>')", remote, remote)));
  return std::pair{std::move((*found)->url), std::move((*found)->token)};
}

cli::Result<RemoteTarget> parse_remote_url(std::string url, std::optional<std::string> token) {
  const bool ws = url.starts_with("ws://");
  // Whatever lacks these two prefixes, matched in lower case only, is taken as a local path, and
  // the token is not passed on for it.
  if (!ws && !url.starts_with("wss://")) return RemoteTarget{RemoteTarget::Local{Path(std::move(url))}};
  const std::string_view rest = std::string_view(url).substr(ws ? 5 : 6);
  const std::size_t slash = rest.find('/');
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return std::unexpected(cli::Error("ws:// URL must contain a repository path segment"));
  // Copied into its own string because `path` is a view into `url`, which is moved away in the
  // next step.
  std::string repository(path.substr(path.rfind('/') + 1));
  return RemoteTarget{RemoteTarget::Ws{std::move(url), std::move(repository), std::move(token)}};
}

Path local_database(const Path& path) {
  std::error_code ec;
  // A directory stands for the database inside it. One without a database is returned unchanged,
  // and require_repository_database then refuses it as no regular file.
  if (fs::is_directory(path, ec) && fs::exists(path / kDatabaseName, ec)) return path / kDatabaseName;
  return path;
}

awaitable<cli::Result<RemoteStoreHandle>> open_remote(const RemoteTarget& target) {
  if (const auto* local = std::get_if<RemoteTarget::Local>(&target.value)) {
    const Path db = local_database(local->path);
    // Comes before the store is opened, so that only a path just found to hold the store's tables
    // gets that far.
    if (auto checked = require_repository_database(db); !checked) co_return std::unexpected(std::move(checked.error()));
    auto store = korvane_repo::store::sqlite::SqliteStore::open(db.string());
    if (!store)
      co_return std::unexpected(
          cli::from(store.error()).context(fmt::format("failed to open local remote at {}", local->path.string())));
    co_return korvane_repo::store::remote::transport::make_store(
        std::make_shared<korvane_repo::store::sqlite::SqliteStore>(std::move(*store)));
  }
  const auto& ws = std::get<RemoteTarget::Ws>(target.value);
  auto transport = co_await connect(ws.url, ws.token);
  if (!transport) co_return std::unexpected(std::move(transport.error()));
  // The store gets the executor this coroutine runs on, so the caller decides it by where
  // open_remote is awaited.
  auto store = std::make_shared<client::RemoteStore>(co_await boost::asio::this_coro::executor, std::move(*transport),
                                                     ws.repository);
  co_return korvane_repo::store::remote::transport::make_store(std::move(store));
}

cli::Outcome cmd_remote(const cli::RemoteAction& action, cli::Console& console) {
  auto opened = open_current_repo();
  if (!opened) return std::unexpected(std::move(opened.error()));
  Connection& db = opened->db;
  return std::visit(
      [&](const auto& args) -> cli::Outcome {
        using T = std::decay_t<decltype(args)>;
        // The branch is chosen at compile time from the action's type. A new kind of action needs
        // its own branch here, since nothing is returned after the last one.
        if constexpr (std::is_same_v<T, cli::RemoteAction::Add>) return add(db, args, console.out);
        if constexpr (std::is_same_v<T, cli::RemoteAction::Remove>) return remove(db, args, console.out);
        if constexpr (std::is_same_v<T, cli::RemoteAction::List>) return list(db, console.out);
        if constexpr (std::is_same_v<T, cli::RemoteAction::ListRepos>) return cmd_list_repos(args, console);
      },
      action.value);
}

cli::Outcome cmd_list_repos(const cli::RemoteAction::ListRepos& args, cli::Console& console) {
  // The lambda captures nothing and takes its arguments by value, so the strings live in the
  // coroutine's own frame for as long as it runs.
  auto names = block_on([](std::string url, std::optional<std::string> token)
                            -> awaitable<cli::Result<std::vector<std::string>>> {
    auto transport = co_await connect(url, token);
    if (!transport) co_return std::unexpected(std::move(transport.error()));
    // The result is examined only after the transport is closed, so the connection is closed on
    // failure as well as on success.
    auto names = co_await client::list_repositories(*transport);
    (*transport)->close();
    if (!names) co_return std::unexpected(cli::from(names.error()).context("failed to list repositories"));
    co_return std::move(*names);
  }(args.url, args.token));
  if (!names) return std::unexpected(std::move(names.error()));
  // A server without repositories is no error: it gets a message of its own and the command
  // succeeds.
  if (names->empty()) console.out << "No repositories found\n";
  for (const auto& name : *names) console.out << name << '\n';
  return cli::ExitStatus::Success;
}

}  // namespace korvane::repo::remote
