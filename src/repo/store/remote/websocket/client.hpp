// The client transport over one WebSocket connection (ws:// or wss://). A
// writer task sends each queued message as one Binary frame (frames queued
// together leave the socket together); a reader task decodes incoming Text or
// Binary frames and queues them for recv or hands them to a receiver. wss://
// verifies the server's certificate against the system's trusted roots (or
// the file named by SSL_CERT_FILE) and its host name.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

#include "repo/store/remote/queue.hpp"
#include "repo/store/remote/transport.hpp"

namespace korvane_repo::store::remote::websocket {

using UpgradeRequest = boost::beast::http::request<boost::beast::http::empty_body>;

namespace detail {
// Where the reader puts what it receives: queued for recv, or handed to a receiver.
class Inbox;
}  // namespace detail

// Edits the HTTP upgrade request before the handshake.
class WsRequestTransformer {
 public:
  virtual ~WsRequestTransformer() = default;
  virtual UpgradeRequest transform(UpgradeRequest request) const = 0;
};

// Sets `Authorization: Bearer {token}`, replacing any Authorization headers.
class BearerToken final : public WsRequestTransformer {
 public:
  explicit BearerToken(std::string token) : token_(std::move(token)) {}
  UpgradeRequest transform(UpgradeRequest request) const override;

 private:
  std::string token_;
};

class WsTransport final : public transport::Transport {
 public:
  // Connects and starts the reader and writer tasks on a thread of the
  // connection's own, which ends after them. Storage with the underlying error text when the
  // URL, the connection, TLS or the handshake fails (a refused handshake
  // carries the server's status and body), and when a request that carries
  // an Authorization header would go over plain ws:// to a host that is not
  // a loopback address.
  // Connecting, TLS and the handshake together may take `connect_timeout`.
  static awaitable<Result<std::shared_ptr<WsTransport>>> connect(
      std::string url, std::shared_ptr<const WsRequestTransformer> transformer = nullptr,
      std::chrono::milliseconds connect_timeout = std::chrono::seconds(30));

  WsTransport(std::shared_ptr<Queue<std::string>> outgoing, std::shared_ptr<detail::Inbox> incoming)
      : outgoing_(std::move(outgoing)), incoming_(std::move(incoming)) {}
  // Closes the connection as close() does.
  ~WsTransport() override;

  // Encodes and queues the message; "connection closed" once the writer has
  // ended ("connection closed by the server: {reason}" when the server's
  // Close frame gave a reason, here and in recv). A message past the size limit is not sent: Storage "object {hash}
  // is too large to send ({n} bytes, limit {max})", or "message is too large
  // to send (...)" for one that carries no object.
  awaitable<Result<void>> send(ClientMessage message) override;
  // Queues the messages with one hand-over to the writer (those before one
  // that fails as send would are sent).
  awaitable<Result<void>> send_all(std::vector<ClientMessage> messages) override;
  // The next message; "connection closed" once the reader has ended and
  // every queued message is taken.
  awaitable<Result<ServerMessage>> recv() override;
  // The reader hands each message to `receive` on the connection's thread.
  bool deliver(Receiver receive) override;
  // The writer sends what is queued, then a Close frame; the reader ends with
  // the server's answer. recv fails at once after the queued messages.
  void close() override;

 private:
  std::shared_ptr<Queue<std::string>> outgoing_;
  std::shared_ptr<detail::Inbox> incoming_;
};

}  // namespace korvane_repo::store::remote::websocket
