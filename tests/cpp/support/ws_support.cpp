/*
 * Runs a repository server on a loopback port and connects a remote store to it. The WsServer
 * constructor wires provider, server and listener together, then starts the accepting coroutine on
 * a strand; the destructor emits the stop signal on that same strand and joins the pool.
 */
#include "support/ws_support.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include <stdexcept>

#include "repo/store/remote/websocket/server.hpp"
#include "support/remote_support.hpp"

namespace korvane_test {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// `secure_` is read here because `options.tls` is moved away below.
WsServer::WsServer(WsServerOptions options) : secure_(options.tls != nullptr) {
  auto provider = std::make_shared<MapProvider>();
  provider->add("main", options.main ? *options.main : remote::transport::make_store(backing));
  server = std::make_shared<remote::server::Server>(provider, options.server);
  // Port 0 lets the system choose a free port. The socket already listens when the constructor
  // returns, so a client may connect before the coroutine first runs; the port must be read before
  // the listener is moved.
  tcp::acceptor listener(pool_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  port_ = listener.local_endpoint().port();
  net::co_spawn(strand_,
                remote::websocket::serve_ws(std::move(listener), server, std::move(options.validator),
                                            std::move(options.tls), options.limits),
                net::bind_cancellation_slot(stop_.slot(), net::detached));
}

WsServer::~WsServer() {
  // A cancellation signal is not thread-safe and the pool has two threads, so it is emitted on the
  // strand that runs the coroutine.
  net::post(strand_, [this] { stop_.emit(net::cancellation_type::terminal); });
  // join has no time limit of its own, so it runs on another thread where the wait can be bounded.
  bounded(std::async(std::launch::async, [this] { pool_.join(); }), "stopping the test server");
}

std::string WsServer::url(const std::string& path, const std::string& host) const {
  return (secure_ ? "wss://" : "ws://") + host + ":" + std::to_string(port_) + path;
}

WsRig::WsRig(WsServerOptions options,
             std::shared_ptr<const remote::websocket::WsRequestTransformer> transformer)
    : server(std::move(options)) {
  // The client runs on the server's own pool, so `server` must be built before the store and
  // outlive it.
  auto transport = server.run(remote::websocket::WsTransport::connect(server.url(), std::move(transformer)));
  if (!transport) throw std::runtime_error(transport.error().display());
  store = std::make_shared<remote::client::RemoteStore>(server.executor(), *transport, "main");
}

}  // namespace korvane_test
