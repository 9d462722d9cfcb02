// The repository server on the network: accepts WebSocket connections (plain
// or TLS), checks each upgrade request with an optional validator, and carries
// protocol messages between each client and the Server, one JSON message per
// frame. Requests come as Text or Binary frames; everything sent is Binary.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "repo/store/remote/server.hpp"
#include "repo/store/remote/websocket/auth.hpp"

namespace boost::asio::ssl {
class context;
}  // namespace boost::asio::ssl

namespace korvane_repo::store::remote::websocket {

// PEM files of the server's certificate chain (leaf first) and private key.
struct ServerTls {
  std::string certificate_chain_file;
  std::string private_key_file;
};

// A TLS server context from `files`; Storage "cannot load TLS {what}: {why}"
// when a file does not load or the key does not match the certificate.
Result<std::shared_ptr<boost::asio::ssl::context>> server_tls_context(const ServerTls& files);

// What connections may hold. A connection that has not finished its TLS and
// WebSocket handshakes (request line and headers included) within
// handshake_timeout, or on which nothing is read and nothing written for
// idle_timeout, is closed. While more than max_queued_replies messages wait to
// be written, its requests are not read. A connection accepted while
// max_pending_handshakes_per_address others from its address have not
// finished their handshakes is closed at once; one accepted while
// max_pending_handshakes others have not closes the oldest of them.
struct WsLimits {
  std::chrono::milliseconds handshake_timeout = std::chrono::seconds(5);
  std::chrono::milliseconds idle_timeout = std::chrono::minutes(10);
  std::size_t max_queued_replies = 1024;
  std::size_t max_pending_handshakes = 512;
  std::size_t max_pending_handshakes_per_address = 64;
};

// Serves `listener` until this task is cancelled; each connection runs as a
// task of its own, on one of the endpoint's threads, and lasts until its
// client leaves or a limit ends it. Requests that may take long (commits, ref
// writes, tree walks) run on the calling executor meanwhile; while a commit
// runs, its connection's puts into another transaction are still answered. Once cancelled,
// the task ends every open connection and completes when they have ended. With
// `tls`, connections are TLS (wss://); a failed accept is retried after a
// short pause. A frame that does not decode is answered with Error when its
// request id can be read; otherwise the connection is closed.
awaitable<void> serve_ws(boost::asio::ip::tcp::acceptor listener, std::shared_ptr<server::Server> server,
                         std::shared_ptr<const WsRequestValidator> validator,
                         std::shared_ptr<boost::asio::ssl::context> tls = nullptr, WsLimits limits = {});

}  // namespace korvane_repo::store::remote::websocket
