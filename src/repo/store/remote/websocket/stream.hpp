// Internal to the WebSocket endpoints: one connection's stream, over plain TCP
// or TLS, with what must live as long as it.
#pragma once

#include <memory>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "repo/store/remote/transport.hpp"

namespace korvane_repo::store::remote::websocket::detail {

namespace ssl = boost::asio::ssl;
namespace ws = boost::beast::websocket;
using PlainStream = boost::beast::tcp_stream;
using TlsStream = ssl::stream<boost::beast::tcp_stream>;

// Asynchronous operations complete with (error_code, results...) instead of throwing.
inline constexpr auto kAwait = boost::asio::as_tuple(boost::asio::use_awaitable);

template <typename Next>
struct Connection {
  template <typename... Args>
  explicit Connection(std::shared_ptr<ssl::context> context, Args&&... args)
      : tls(std::move(context)), socket(std::forward<Args>(args)...) {
    socket.read_message_max(transport::kMaxMessageBytes);
    socket.auto_fragment(false);
    socket.binary(true);
  }

  std::shared_ptr<ssl::context> tls;  // kept alive with the stream; null over plain TCP
  ws::stream<Next> socket;
};

}  // namespace korvane_repo::store::remote::websocket::detail
