// Internal to the WebSocket endpoints: one connection's stream, over plain TCP
// or TLS, with what must live as long as it.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include <netinet/tcp.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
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

// Lets the connection's thread go on with what it has to do (say, the reader
// answering requests already received) for as long as that adds to `queue`,
// a few rounds at most: the writer then finds a burst's frames together.
template <typename Queue>
boost::asio::awaitable<void> settle(const Queue& queue) {
  constexpr int kRounds = 64;
  constexpr int kQuiet = 3;
  std::size_t seen = queue.size();
  for (int round = 0, quiet = 0; round < kRounds && quiet < kQuiet; ++round) {
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    const std::size_t now = queue.size();
    quiet = now == seen ? quiet + 1 : 0;
    seen = now;
  }
}

// A run of frames written back to back: while it lasts (and `corked`), the
// socket sends only full segments, so that small frames leave together
// rather than one packet each; the rest leaves when the run ends. A run
// stops taking frames once it holds kRunBytes.
template <typename Next>
class Run {
 public:
  static constexpr std::size_t kRunBytes = std::size_t{256} << 10;

  Run(Connection<Next>& connection, bool corked)
      : socket_(corked ? &boost::beast::get_lowest_layer(connection.socket).socket() : nullptr) {
    cork(true);
  }
  ~Run() { cork(false); }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Counts a written frame; whether the run takes another.
  bool more(std::size_t written) {
    bytes_ += written;
    return socket_ && bytes_ < kRunBytes;
  }

 private:
  void cork(bool on) {
#ifdef TCP_CORK
    if (!socket_) return;
    boost::system::error_code ignored;
    socket_->set_option(boost::asio::detail::socket_option::boolean<IPPROTO_TCP, TCP_CORK>(on), ignored);
#else
    (void)on;
#endif
  }

  boost::asio::ip::tcp::socket* socket_;
  std::size_t bytes_ = 0;
};

}  // namespace korvane_repo::store::remote::websocket::detail
