#include "cli/repo/remote.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include <filesystem>

#include <boost/asio/this_coro.hpp>

#include "cli/handlers.hpp"
#include "cli/repo/store.hpp"
#include "repo/store/remote/client.hpp"
#include "repo/store/remote/websocket_client.hpp"

namespace korvane::repo::remote {

namespace {

namespace fs = std::filesystem;
namespace websocket = korvane_repo::store::remote::websocket;
namespace client = korvane_repo::store::remote::client;
using boost::asio::awaitable;
using korvane_repo::store::sqlite::Connection;

cli::Result<void> run(Connection& db, std::string_view sql, std::initializer_list<std::optional<std::string_view>> params,
                      std::string_view context, int* changes = nullptr) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(sql_cause(stmt.error()).context(std::string(context)));
  int index = 1;
  for (const auto& param : params) {
    auto bound = param ? stmt->bind_text(index, *param) : stmt->bind_null(index);
    if (!bound) return std::unexpected(sql_cause(bound.error()).context(std::string(context)));
    ++index;
  }
  if (auto ran = stmt->run(); !ran) return std::unexpected(sql_cause(ran.error()).context(std::string(context)));
  if (changes) *changes = sqlite3_changes(db.handle());
  return {};
}

cli::Outcome add(Connection& db, const cli::RemoteAction::Add& args, std::ostream& out) {
  if (auto added = run(db, "INSERT OR REPLACE INTO remotes (name, url, token) VALUES (?1, ?2, ?3)",
                       {args.name, args.url, args.token}, "failed to add remote");
      !added)
    return std::unexpected(std::move(added.error()));
  out << fmt::format("remote '{}' added -> {}\n", args.name, args.url);
  return cli::ExitStatus::Success;
}

cli::Outcome remove(Connection& db, const cli::RemoteAction::Remove& args, std::ostream& out) {
  int changes = 0;
  if (auto removed = run(db, "DELETE FROM remotes WHERE name = ?1", {args.name}, "failed to remove remote", &changes);
      !removed)
    return std::unexpected(std::move(removed.error()));
  if (changes == 0) return std::unexpected(cli::Error(fmt::format("remote '{}' not found", args.name)));
  out << fmt::format("remote '{}' removed\n", args.name);
  return cli::ExitStatus::Success;
}

cli::Outcome list(Connection& db, std::ostream& out) {
  auto stmt = db.prepare("SELECT name, url, token FROM remotes ORDER BY name");
  if (!stmt) return std::unexpected(sql_cause(stmt.error()).context("failed to query remotes"));
  std::string lines;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(sql_cause(row.error()).context("failed to read remote row"));
    if (!*row) break;
    lines += fmt::format("{}\t{}{}\n", stmt->column_text(0), stmt->column_text(1),
                         stmt->column_is_null(2) ? "" : "\t(token set)");
  }
  out << lines;
  return cli::ExitStatus::Success;
}

std::shared_ptr<const websocket::WsRequestTransformer> bearer(const std::optional<std::string>& token) {
  if (!token) return nullptr;
  return std::make_shared<websocket::BearerToken>(*token);
}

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
  if (!fs::is_regular_file(db, ec))
    return std::unexpected(cli::Error("no repository database there").context(failure));
  auto conn = Connection::open(db.string(), {.flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, .busy_timeout_ms = 5000});
  if (!conn) return std::unexpected(sql_cause(conn.error()).context(failure));
  auto stmt = conn->prepare("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('objects', 'refs')");
  auto row = stmt ? stmt->step() : std::unexpected(stmt.error());
  if (!row) return std::unexpected(sql_cause(row.error()).context(failure));
  if (!*row || stmt->column_int64(0) != 2)
    return std::unexpected(cli::Error("not a korvane repository database").context(failure));
  return {};
}

}  // namespace

cli::Result<std::pair<std::string, std::optional<std::string>>> resolve_remote(Connection& db,
                                                                              const std::optional<std::string>& name) {
  const std::string remote = name.value_or(std::string(kDefaultRemote));
  auto stmt = db.prepare("SELECT url, token FROM remotes WHERE name = ?1");
  if (!stmt) return std::unexpected(sql_cause(stmt.error()).context("failed to query remotes"));
  if (auto bound = stmt->bind_text(1, remote); !bound)
    return std::unexpected(sql_cause(bound.error()).context("failed to query remotes"));
  auto row = stmt->step();
  if (!row) return std::unexpected(sql_cause(row.error()).context("failed to query remotes"));
  if (!*row)
    return std::unexpected(
        cli::Error(fmt::format("remote '{}' not found (use 'korvane remote add {} <url>')", remote, remote)));
  std::optional<std::string> token;
  if (!stmt->column_is_null(1)) token = std::string(stmt->column_text(1));
  return std::pair{std::string(stmt->column_text(0)), std::move(token)};
}

cli::Result<RemoteTarget> parse_remote_url(std::string url, std::optional<std::string> token) {
  const bool ws = url.starts_with("ws://");
  if (!ws && !url.starts_with("wss://")) return RemoteTarget{RemoteTarget::Local{Path(std::move(url))}};
  const std::string_view rest = std::string_view(url).substr(ws ? 5 : 6);
  const std::size_t slash = rest.find('/');
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return std::unexpected(cli::Error("ws:// URL must contain a repository path segment"));
  std::string repository(path.substr(path.rfind('/') + 1));
  return RemoteTarget{RemoteTarget::Ws{std::move(url), std::move(repository), std::move(token)}};
}

Path local_database(const Path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec) && fs::exists(path / kDatabaseName, ec)) return path / kDatabaseName;
  return path;
}

awaitable<cli::Result<RemoteStoreHandle>> open_remote(const RemoteTarget& target) {
  if (const auto* local = std::get_if<RemoteTarget::Local>(&target.value)) {
    const Path db = local_database(local->path);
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
        if constexpr (std::is_same_v<T, cli::RemoteAction::Add>) return add(db, args, console.out);
        if constexpr (std::is_same_v<T, cli::RemoteAction::Remove>) return remove(db, args, console.out);
        if constexpr (std::is_same_v<T, cli::RemoteAction::List>) return list(db, console.out);
        if constexpr (std::is_same_v<T, cli::RemoteAction::ListRepos>) return cmd_list_repos(args, console);
      },
      action.value);
}

cli::Outcome cmd_list_repos(const cli::RemoteAction::ListRepos& args, cli::Console& console) {
  auto names = block_on([](std::string url, std::optional<std::string> token)
                            -> awaitable<cli::Result<std::vector<std::string>>> {
    auto transport = co_await connect(url, token);
    if (!transport) co_return std::unexpected(std::move(transport.error()));
    auto names = co_await client::list_repositories(*transport);
    (*transport)->close();
    if (!names) co_return std::unexpected(cli::from(names.error()).context("failed to list repositories"));
    co_return std::move(*names);
  }(args.url, args.token));
  if (!names) return std::unexpected(std::move(names.error()));
  if (names->empty()) console.out << "No repositories found\n";
  for (const auto& name : *names) console.out << name << '\n';
  return cli::ExitStatus::Success;
}

}  // namespace korvane::repo::remote
