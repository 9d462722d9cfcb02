// Internal to the WebSocket endpoints: one connection's stream, over plain TCP
// or TLS, with what must live as long as it.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "repo/store/remote/transport.hpp"
#include "repo/store/remote/websocket/gather.hpp"

namespace korvane_repo::store::remote::websocket::detail {

namespace ssl = boost::asio::ssl;
namespace ws = boost::beast::websocket;
using PlainStream = boost::beast::tcp_stream;
using TlsStream = ssl::stream<boost::beast::tcp_stream>;

// Compiled once, in stream.cpp: the operations of TCP and TLS under every
// endpoint's WebSocket stream.
extern template class Gather<PlainStream>;
extern template class Gather<TlsStream>;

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

  // The stream under the WebSocket frames: TCP, or TLS over it.
  Next& transport() { return socket.next_layer().next_layer(); }

  std::shared_ptr<ssl::context> tls;  // kept alive with the stream; null over plain TCP
  ws::stream<Gather<Next>> socket;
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

// The bytes of frames a run takes before it is written.
inline constexpr std::size_t kRunBytes = std::size_t{256} << 10;

// The frames of one run: `first`'s, then those of what waits in `queue`,
// until they hold kRunBytes. `to_frame` gives an item's frame, or nothing to skip it.
template <typename Queue, typename Item, typename ToFrame>
std::vector<std::string> take_run(Item first, Queue& queue, ToFrame to_frame) {
  std::vector<std::string> frames;
  std::size_t bytes = 0;
  for (std::optional<Item> item = std::move(first); item; item = bytes < kRunBytes ? queue.try_pop() : std::nullopt) {
    std::optional<std::string> frame = to_frame(std::move(*item));
    if (!frame) continue;
    bytes += frame->size();
    frames.push_back(std::move(*frame));
  }
  return frames;
}

// Writes a run of frames back to back, held until the last: small frames then
// leave together, in one write per Gather::kSendBytes, not one each.
template <typename Next>
boost::asio::awaitable<boost::system::error_code> write_run(Connection<Next>& connection,
                                                             const std::vector<std::string>& frames) {
  auto& gather = connection.socket.next_layer();
  for (std::size_t i = 0; i < frames.size(); ++i) {
    gather.hold(i + 1 < frames.size());
    auto [ec, written] = co_await connection.socket.async_write(boost::asio::buffer(frames[i]), kAwait);
    if (ec) {
      gather.hold(false);
      co_return ec;
    }
  }
  co_return boost::system::error_code();
}

}  // namespace korvane_repo::store::remote::websocket::detail
