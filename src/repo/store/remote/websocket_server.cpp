/*
 * Accepts TCP connections and runs each as a WebSocket session on its own strand, over TLS when a
 * context is passed in. A session completes its handshakes, registers with the server and then
 * splits into two coroutines: one reads frames and queues the replies, the other drains that queue
 * to the socket. The queue ties them together, so closing it is how either side tells the other to
 * stop. Both hold the connection through a shared pointer, which keeps the socket object alive
 * until the later one ends.
 */
#include "repo/store/remote/websocket_server.hpp"

#include <chrono>

#include <openssl/ssl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "repo/store/remote/codec.hpp"
#include "repo/store/remote/websocket_stream.hpp"

namespace korvane_repo::store::remote::websocket {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using detail::Connection;
using detail::kAwait;
using tcp = net::ip::tcp;

namespace {

// Limits a persistently failing accept to about ten tries a second.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

// Writes the connection's messages (replies and notifications share one
// queue) until the queue closes or a write fails.
template <typename Next>
awaitable<void> write_loop(std::shared_ptr<Connection<Next>> connection, server::Notifications outgoing) {
  while (auto message = co_await outgoing->pop()) {
    auto bytes = codec::JsonCodec::encode(*message);
    if (!bytes) continue;
    // Awaited before the next pop, because a Beast stream allows only one outstanding async_write.
    auto [ec, written] = co_await connection->socket.async_write(net::buffer(*bytes), kAwait);
    if (ec) break;
  }
  // After a write error the queue is still open; closing it tells the pushing side that nobody
  // drains it any more.
  outgoing->close();
}

// Reads the upgrade request and completes the handshake, or answers a refused
// request with 401. False when the connection is not open afterwards.
template <typename Next>
awaitable<bool> handshake(Connection<Next>& connection, const WsRequestValidator* validator) {
  auto& socket = connection.socket;
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  // Read from the layer below, since the upgrade is still plain HTTP, and read here so that the
  // validator sees the request before it is accepted.
  auto [read_ec, read] = co_await http::async_read(socket.next_layer(), buffer, request, kAwait);
  if (read_ec) co_return false;
  // A request that is no upgrade skips the validator: async_accept refuses it, so it ends in false
  // as well.
  if (validator && beast::websocket::is_upgrade(request)) {
    if (auto refusal = reject_connection(*validator, request)) {
      (void)co_await http::async_write(socket.next_layer(), *refusal, kAwait);
      co_return false;
    }
  }
  // Takes the request already read; the overload without it would wait for another one on the
  // wire.
  auto [accept_ec] = co_await socket.async_accept(request, kAwait);
  co_return !accept_ec;
}

// The read loop of one open connection: each request's replies are queued
// before the next frame is read.
template <typename Next>
awaitable<void> serve_requests(Connection<Next>& connection, server::Server& server, server::ConnectionId id,
                               const server::Notifications& outgoing) {
  auto& socket = connection.socket;
  beast::flat_buffer frame;
  for (;;) {
    auto [ec, read] = co_await socket.async_read(frame, kAwait);
    if (ec) co_return;
    const std::string_view bytes(static_cast<const char*>(frame.data().data()), frame.size());
    auto request = codec::JsonCodec::decode_client(bytes);
    if (!request) {
      // Extracted before the consume, because `bytes` points into the frame buffer.
      const auto request_id = codec::JsonCodec::request_id(bytes);
      frame.consume(frame.size());
      // With an id the client can match an error reply and the session goes on; without one the
      // session is closed with code 1007.
      if (!request_id) {
        (void)co_await socket.async_close(beast::websocket::close_code::bad_payload, kAwait);
        co_return;
      }
      outgoing->push(server::err(*request_id, request.error()));
      continue;
    }
    // async_read appends to the buffer, so a frame left here would become the start of the next
    // one. The decoded request must not refer to these bytes any more.
    frame.consume(frame.size());
    for (auto& reply : co_await server.handle(std::move(*request), id))
      if (!outgoing->push(std::move(reply))) break;
  }
}

// Up to the registration a failed step can simply return; after it, the steps following the read
// loop have to run so that the writer stops and the server forgets the id.
template <typename Next>
awaitable<void> serve_connection(std::shared_ptr<Connection<Next>> connection, std::shared_ptr<server::Server> server,
                                 std::shared_ptr<const WsRequestValidator> validator) {
  // Decided at compile time, because the plain stream's next layer has no async_handshake to call.
  if constexpr (std::is_same_v<Next, detail::TlsStream>) {
    auto [ec] = co_await connection->socket.next_layer().async_handshake(detail::ssl::stream_base::server, kAwait);
    if (ec) co_return;
  }
  if (!co_await handshake(*connection, validator.get())) co_return;

  auto [id, outgoing] = server->register_connection();
  // Runs on the session's strand, so reader and writer never touch the socket at the same moment.
  net::co_spawn(connection->socket.get_executor(), write_loop(connection, outgoing), net::detached);
  co_await serve_requests(*connection, *server, id, outgoing);
  // Stop the writer: what it has not written yet is dropped.
  outgoing->close();
  // Closing the socket also fails a write still in progress, so the writer cannot hang on a peer
  // that has stopped reading.
  beast::error_code ignored;
  beast::get_lowest_layer(connection->socket).socket().close(ignored);
  co_await server->disconnect(id);
}

}  // namespace

Result<std::shared_ptr<net::ssl::context>> server_tls_context(const ServerTls& files) {
  auto context = std::make_shared<net::ssl::context>(net::ssl::context::tls_server);
  // The tls_server method negotiates a range of versions; this floor refuses TLS 1.0 and 1.1.
  SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
  const auto failed = [](std::string_view what, const std::string& why) {
    return std::unexpected(error::Error::storage("cannot load TLS " + std::string(what) + ": " + why));
  };
  beast::error_code ec;
  context->use_certificate_chain_file(files.certificate_chain_file, ec);
  if (ec) return failed("certificate chain", ec.message());
  context->use_private_key_file(files.private_key_file, net::ssl::context::pem, ec);
  if (ec) return failed("private key", ec.message());
  // Finds a mismatched pair here, once, rather than in each client's handshake.
  if (SSL_CTX_check_private_key(context->native_handle()) != 1)
    return failed("private key", "it does not match the certificate");
  return context;
}

awaitable<void> serve_ws(tcp::acceptor listener, std::shared_ptr<server::Server> server,
                         std::shared_ptr<const WsRequestValidator> validator, std::shared_ptr<net::ssl::context> tls) {
  // A cancelled coroutine would otherwise throw at its next co_await; with this off, the loop
  // checks the state and returns normally.
  co_await net::this_coro::throw_if_cancelled(false);
  const auto executor = co_await net::this_coro::executor;
  const auto state = co_await net::this_coro::cancellation_state;
  const auto cancelled = [&state] { return state.cancelled() != net::cancellation_type::none; };
  for (;;) {
    auto [ec, socket] = co_await listener.async_accept(net::make_strand(executor), kAwait);
    // Tested before `ec`, since a cancelled accept also reports an error and would be taken for a
    // failing one.
    if (cancelled()) co_return;
    if (ec) {
      // A failing accept (say, out of descriptors) would otherwise spin.
      net::steady_timer pause(executor, kAcceptPause);
      (void)co_await pause.async_wait(kAwait);
      if (cancelled()) co_return;
      continue;
    }
    // Fetched before the calls below, where the socket is moved from while the arguments are
    // evaluated in no fixed order.
    const auto strand = socket.get_executor();
    if (tls)
      net::co_spawn(strand,
                    serve_connection(std::make_shared<Connection<detail::TlsStream>>(tls, std::move(socket), *tls),
                                     server, validator),
                    net::detached);
    else
      net::co_spawn(strand,
                    serve_connection(std::make_shared<Connection<detail::PlainStream>>(nullptr, std::move(socket)),
                                     server, validator),
                    net::detached);
  }
}

}  // namespace korvane_repo::store::remote::websocket
