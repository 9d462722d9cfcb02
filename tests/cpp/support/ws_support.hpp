// A repository server on 127.0.0.1 for network tests: a Server over one
// memory store "main", served by serve_ws on an ephemeral port with its own
// threads. Every wait is bounded: a test that hangs aborts with a message
// instead of waiting for the test runner's time-out.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "repo/store/memory/memory.hpp"
#include "repo/store/remote/client.hpp"
#include "repo/store/remote/server.hpp"
#include "repo/store/remote/websocket/auth.hpp"
#include "repo/store/remote/websocket/client.hpp"
#include "repo/store/remote/websocket/server.hpp"

namespace boost::asio::ssl {
class context;
}  // namespace boost::asio::ssl

namespace korvane_test {

inline constexpr std::chrono::seconds kNetworkLimit{20};

// Waits for `future` at most kNetworkLimit; aborts the test process otherwise.
template <typename T>
T bounded(std::future<T> future, const char* what = "a network operation") {
  if (future.wait_for(kNetworkLimit) == std::future_status::timeout) {
    std::fprintf(stderr, "test aborted: %s did not finish in %lld s\n", what,
                 static_cast<long long>(kNetworkLimit.count()));
    std::abort();
  }
  return future.get();
}

struct WsServerOptions {
  std::shared_ptr<const korvane_repo::store::remote::websocket::WsRequestValidator> validator;
  std::shared_ptr<boost::asio::ssl::context> tls;
  // The store suites put objects under hashes of their own choosing: no checks unless asked.
  korvane_repo::store::remote::server::Options server{.verify_objects = false};
  korvane_repo::store::remote::websocket::WsLimits limits;
  // Served as "main" instead of `backing` when set.
  std::optional<korvane_repo::store::remote::transport::Store> main;
};

class WsServer {
 public:
  explicit WsServer(WsServerOptions options = {});
  // Stops accepting and waits (bounded) until every task has ended: release
  // every client of this server first.
  ~WsServer();
  WsServer(const WsServer&) = delete;
  WsServer& operator=(const WsServer&) = delete;

  // "ws://127.0.0.1:{port}" (or "wss://{host}:{port}") followed by `path`.
  std::string url(const std::string& path = "/", const std::string& host = "127.0.0.1") const;
  unsigned short port() const { return port_; }
  boost::asio::any_io_executor executor() { return pool_.get_executor(); }

  // Runs `task` on this server's threads and returns its value (bounded).
  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    return bounded(boost::asio::co_spawn(pool_, std::move(task), boost::asio::use_future));
  }

  std::shared_ptr<korvane_repo::store::memory::MemoryStore> backing =
      std::make_shared<korvane_repo::store::memory::MemoryStore>();
  std::shared_ptr<korvane_repo::store::remote::server::Server> server;

 private:
  boost::asio::thread_pool pool_{2};
  boost::asio::strand<boost::asio::thread_pool::executor_type> strand_{pool_.get_executor()};
  boost::asio::cancellation_signal stop_;
  unsigned short port_ = 0;
  bool secure_ = false;
};

// A remote store connected to its own server. The store is released first;
// the server's teardown then waits (bounded) for the connection to end, so
// every test also checks that releasing the store closes its connection.
struct WsRig {
  explicit WsRig(WsServerOptions options = {},
                 std::shared_ptr<const korvane_repo::store::remote::websocket::WsRequestTransformer> transformer = {});
  ~WsRig() { store.reset(); }

  WsServer server;
  std::shared_ptr<korvane_repo::store::remote::client::RemoteStore> store;
};

}  // namespace korvane_test
