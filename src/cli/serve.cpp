/*
 * Runs the repository server until an interrupt, and writes a starting configuration for it. The
 * serving command loads the configuration, then runs one coroutine on a thread pool that binds the
 * address, spawns the server and a configuration watcher, and waits for SIGINT. Reloads replace
 * the contents of a provider and a validator shared with the running server, so the listener stays
 * up. Shutdown goes in order: watcher, server connections, then the pool, whose threads use
 * objects in the command's stack frame.
 */
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <signal.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "cli/handlers.hpp"
#include "cli/serve/config.hpp"
#include "cli/serve/provider.hpp"
#include "cli/serve/watcher.hpp"
#include "repo/store/remote/websocket/auth.hpp"
#include "repo/store/remote/websocket/server.hpp"
#include "xml/utf8.hpp"

namespace korvane::serve {

namespace {

namespace net = boost::asio;
namespace fs = std::filesystem;
namespace websocket = korvane_repo::store::remote::websocket;
using net::ip::tcp;
using Validator = websocket::MultiTokenValidator;

// Lines that the watcher thread and the server's threads both write.
class Reporter {
 public:
  explicit Reporter(std::ostream& out) : out_(out) {}
  void line(const std::string& text) {
    // Held across the flush, so lines from different threads never mix.
    std::lock_guard guard(lock_);
    out_ << text << '\n' << std::flush;
  }

 private:
  std::mutex lock_;
  std::ostream& out_;
};

cli::Error start_failure(const std::string& why) {
  return cli::from(korvane_repo::error::Error::storage(why)).context("failed to start WebSocket server");
}

// The first address of `listen` ("host:port", IPv6 hosts in brackets) that can be bound.
net::awaitable<cli::Result<tcp::acceptor>> bind(std::string listen) {
  // Splits at the last colon, since an IPv6 host has colons of its own: "[::1]:8080" gives host
  // "[::1]", stripped to "::1" below, and port "8080".
  const std::size_t colon = listen.rfind(':');
  if (colon == std::string::npos) co_return std::unexpected(start_failure("invalid socket address syntax"));
  std::string host = listen.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // The length limit below comes before the conversion, so stoul cannot overflow: "70000" has five
  // digits and fails the range test, "123456" never reaches it.
  const std::string port = listen.substr(colon + 1);
  // A decimal port only: the resolver would look a name up as a service and
  // wrap a number past 65535 to another port.
  if (port.empty() || port.size() > 5 || !std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; }) ||
      std::stoul(port) > 65535)
    co_return std::unexpected(start_failure("invalid port value"));
  auto executor = co_await net::this_coro::executor;
  tcp::resolver resolver(executor);
  boost::system::error_code ec;
  auto results = co_await resolver.async_resolve(host, port, net::redirect_error(net::use_awaitable, ec));
  if (ec) co_return std::unexpected(start_failure(ec.message()));
  if (results.empty()) co_return std::unexpected(start_failure("could not resolve to any address"));
  // Each address gets a fresh acceptor, and the first failing step skips the rest for that
  // address. As the list is not empty, ec after the loop holds the error of the last address
  // tried.
  for (const auto& entry : results) {
    tcp::acceptor acceptor(executor);
    acceptor.open(entry.endpoint().protocol(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(entry.endpoint(), ec);
    if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (!ec) co_return std::move(acceptor);
  }
  co_return std::unexpected(start_failure(ec.message()));
}

// Objects are always checked; limits from the configuration where it sets them.
korvane_repo::store::remote::server::Options server_options(const ServerConfig& config) {
  korvane_repo::store::remote::server::Options options;
  options.verify_objects = true;
  // A limit absent from the configuration leaves the default that Options was built with.
  if (config.limits.max_transactions) options.max_transactions = *config.limits.max_transactions;
  if (config.limits.max_pending_bytes) options.max_pending_bytes = *config.limits.max_pending_bytes;
  return options;
}

websocket::WsLimits ws_limits(const ServerConfig& config) {
  websocket::WsLimits limits;
  if (config.limits.handshake_timeout_ms)
    limits.handshake_timeout = std::chrono::milliseconds(*config.limits.handshake_timeout_ms);
  if (config.limits.idle_timeout_ms) limits.idle_timeout = std::chrono::milliseconds(*config.limits.idle_timeout_ms);
  return limits;
}

struct Serving {
  std::shared_ptr<DynamicProvider> provider;
  std::shared_ptr<Validator> validator;
  std::shared_ptr<net::ssl::context> tls;
};

// Upper bound on how long shutdown waits for open connections to end.
constexpr auto kConnectionsEnd = std::chrono::seconds(10);

// `stop` outlives the runtime: the stop is emitted by a handler that may run
// after this coroutine has returned.
net::awaitable<cli::Result<void>> serve_until_interrupted(const ServerConfig& config, RepoMap repos, Serving serving,
                                                          fs::path config_path, Reporter& report,
                                                          net::cancellation_signal& stop, std::promise<void>& served) {
  // Repositories and tokens are in place before the socket is bound, so the first connection
  // already finds them.
  serving.provider->reload(std::move(repos), user_tokens(config));
  auto acceptor = co_await bind(config.listen);
  if (!acceptor) co_return std::unexpected(std::move(acceptor.error()));
  // Read before the acceptor is moved into the server. It holds the port really bound, which
  // matters when the configuration asks for port 0 and the system picks one.
  const tcp::endpoint bound = acceptor->local_endpoint();
  auto executor = co_await net::this_coro::executor;
  // Taken before the listening line, so that an interrupt right after it is seen.
  net::signal_set signals(executor);
  boost::system::error_code ec;
  signals.add(SIGINT, ec);
  if (ec) co_return std::unexpected(cli::Error(ec.message()).context("failed to listen for ctrl+c"));
  auto server = std::make_shared<korvane_repo::store::remote::server::Server>(serving.provider, server_options(config));
  // The completion handler ignores the exception it is given and fulfils the promise either way,
  // so the wait in cmd_serve also ends when the server stops with an error.
  net::co_spawn(executor,
                websocket::serve_ws(std::move(*acceptor), server, serving.validator, serving.tls, ws_limits(config)),
                net::bind_cancellation_slot(stop.slot(), [&served](std::exception_ptr) { served.set_value(); }));
  // Watching before the listening line: a change made as soon as the server
  // says it listens is seen.
  auto watcher = ConfigWatcher::start(
      config_path, config,
      [executor, serving](ServerConfig next, RepoMap next_repos) {
        // The watcher's callback only hands the new configuration over; the reload itself runs on
        // the server's executor. The lambda owns its data and shares the provider and validator,
        // so it does not depend on the callback's arguments staying alive.
        net::co_spawn(
            executor,
            [serving, next = std::move(next), next_repos = std::move(next_repos)]() mutable -> net::awaitable<void> {
              // The provider learns the new repositories before the validator learns the new
              // tokens, so a token added by this reload is not accepted ahead of its repository.
              serving.provider->reload(std::move(next_repos), user_tokens(next));
              co_await serving.validator->update_tokens(collect_tokens(next));
            },
            net::detached);
      },
      [&report](const std::string& line) { report.line(line); });
  std::ostringstream address;
  address << bound;
  report.line(fmt::format("korvane server listening on {}://{}", serving.tls ? "wss" : "ws", address.str()));
  if (!watcher)
    report.line(fmt::format("warning: could not start config watcher: {}", watcher.error().outermost()));

  // Errors go to ec instead of being thrown, so the shutdown below runs however the wait ends.
  co_await signals.async_wait(net::redirect_error(net::use_awaitable, ec));
  // A reload under way finishes, and says so, before the shutdown line.
  if (watcher) watcher->reset();
  report.line("\nshutting down");
  // Coroutines started with co_spawn react to terminal cancellation by default, so this type
  // reaches serve_ws.
  net::post(executor, [&stop] { stop.emit(net::cancellation_type::terminal); });
  co_return cli::Result<void>{};
}

std::string base64_url(std::span<const unsigned char> bytes) {
  // Four characters for every started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock appends. For 32 bytes that is 4 * 11 + 1 = 45; the call returns 44, and
  // dropping one '=' leaves 43 characters.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(length));
  while (!out.empty() && out.back() == '=') out.pop_back();
  // Swaps the two base64 characters that have a meaning in URLs for their URL-safe counterparts.
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

cli::Result<std::pair<std::string, RepoConfig>> repo_entry(const std::string& entry) {
  const std::size_t colon = entry.find(':');
  if (colon == std::string::npos)
    return std::unexpected(cli::Error(fmt::format("invalid repo format: {} (expected name:path)", entry)));
  std::string name = entry.substr(0, colon);
  std::string path = entry.substr(colon + 1);
  // A remote address is kept as written, since the file system checks below make no sense for it.
  if (path.starts_with("ws://") || path.starts_with("wss://")) return std::pair{std::move(name), RepoConfig{path}};
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::unexpected(cli::Error(fmt::format("repo path does not exist: {}", path)));
  // Stored absolute and with links resolved, so the entry does not depend on the directory the
  // server is later started from.
  const fs::path canonical = fs::canonical(path, ec);
  if (ec) return std::unexpected(cli::Error(ec.message()).context(fmt::format("failed to resolve path: {}", path)));
  return std::pair{std::move(name), RepoConfig{korvane_xml::utf8::decode_lossy(canonical.string())}};
}

}  // namespace

cli::Outcome cmd_serve(const cli::ServeAction::Run& args, cli::Console& console) {
  auto config = load_config(args.config);
  if (!config) return std::unexpected(std::move(config.error()));
  auto repos = build_repos(*config);
  if (!repos) return std::unexpected(std::move(repos.error()));
  // The provider starts empty and is filled by serve_until_interrupted, while the validator has
  // its tokens from the start.
  Serving serving{std::make_shared<DynamicProvider>(), std::make_shared<Validator>(collect_tokens(*config)), nullptr};
  if (config->tls) {
    auto tls = websocket::server_tls_context({config->tls->cert, config->tls->key});
    if (!tls) return std::unexpected(cli::from(tls.error()).context("failed to start WebSocket server"));
    serving.tls = std::move(*tls);
  }
  // The reporter, signal and promise are declared before the pool, so they are destroyed after it;
  // handlers on its threads hold references to them.
  Reporter report(console.err);
  net::cancellation_signal stop;
  std::promise<void> served;  // set once the server has ended its connections
  auto ended = served.get_future();
  // hardware_concurrency may return 0 when the count is unknown; the pool then still gets two
  // threads.
  net::thread_pool pool(std::max(2u, std::thread::hardware_concurrency()));
  auto done = net::co_spawn(
      pool, serve_until_interrupted(*config, std::move(*repos), serving, args.config, report, stop, served),
      net::use_future);
  // Blocks until the coroutine returns, which keeps the references passed to it valid. An error
  // result comes from before the server was spawned, so the promise will never be fulfilled and
  // the wait below is skipped.
  auto result = done.get();
  // The server ends its open connections (rolling back what they left open);
  // one that does not end in time ends with the runtime.
  if (result) ended.wait_for(kConnectionsEnd);
  // stop drops work not yet started and join waits for the threads, so no handler runs once this
  // frame is gone.
  pool.stop();
  pool.join();
  if (!result) return std::unexpected(std::move(result.error()));
  return cli::ExitStatus::Success;
}

cli::Outcome cmd_serve_init(const cli::ServeAction::Init& args, cli::Console& console) {
  ServerConfig config{.listen = args.listen};
  for (const auto& entry : args.repos) {
    auto repo = repo_entry(entry);
    if (!repo) return std::unexpected(std::move(repo.error()));
    // When a name is given twice, the later entry wins.
    config.repos.insert_or_assign(std::move(repo->first), std::move(repo->second));
  }
  std::array<unsigned char, 32> random{};
  // RAND_bytes reports success only with 1; any other result leaves the buffer unfit to be a
  // token.
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1)
    return std::unexpected(cli::Error("failed to get random bytes"));
  const std::string token = base64_url(random);
  config.users.push_back({"admin", token});
  const std::string text = write_config(config);
  if (!args.output) {
    console.out << text;
    return cli::ExitStatus::Success;
  }
  // The file holds a secret: readable by its owner only.
  const std::string failure = fmt::format("failed to write {}", args.output->string());
  if (auto ec = repo::create_private_file(*args.output))
    return std::unexpected(cli::Error(ec.message()).context(failure));
  std::error_code ec;
  // Replaces the whole mode, and does so before the token is written. Opening with trunc
  // afterwards keeps the mode.
  fs::permissions(*args.output, fs::perms::owner_read | fs::perms::owner_write, ec);
  if (ec) return std::unexpected(cli::Error(ec.message()).context(failure));
  std::ofstream out(*args.output, std::ios::binary | std::ios::trunc);
  out << text;
  // Closed before the check, so that a failure to flush the buffered text is seen too.
  out.close();
  if (!out) return std::unexpected(cli::Error(std::generic_category().message(errno)).context(failure));
  console.err << fmt::format("Config written to {}\nAdmin token: {}\n", args.output->string(), token);
  return cli::ExitStatus::Success;
}

}  // namespace korvane::serve
