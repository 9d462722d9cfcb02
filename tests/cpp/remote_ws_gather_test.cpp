// Frames written in a run leave the WebSocket stream together, and nothing
// held back is lost when the connection ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "repo/store/remote/websocket/stream.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
using korvane_repo::store::remote::websocket::detail::Connection;
using korvane_repo::store::remote::websocket::detail::Gather;
using korvane_repo::store::remote::websocket::detail::kAwait;
using korvane_repo::store::remote::websocket::detail::write_run;
using MemoryStream = beast::test::stream;

// A server's end over an in-memory stream, opened by a plain WebSocket peer.
struct Ends {
  Ends() {
    server.transport().connect(peer.next_layer());
    beast::error_code accepted, handshaken;
    server.socket.async_accept([&](beast::error_code ec) { accepted = ec; });
    peer.async_handshake("localhost", "/", [&](beast::error_code ec) { handshaken = ec; });
    io.run();
    io.restart();
    EXPECT_FALSE(accepted) << accepted.message();
    EXPECT_FALSE(handshaken) << handshaken.message();
  }

  // Reads frames until `count` have come or the connection ends.
  std::vector<std::string> read(std::size_t count, beast::error_code& ended) {
    std::vector<std::string> frames;
    net::co_spawn(
        io,
        [&]() -> net::awaitable<void> {
          beast::flat_buffer buffer;
          while (frames.size() < count) {
            auto [ec, n] = co_await peer.async_read(buffer, kAwait);
            if ((ended = ec)) co_return;
            frames.push_back(beast::buffers_to_string(buffer.data()));
            buffer.consume(buffer.size());
          }
        },
        net::detached);
    io.run();
    io.restart();
    return frames;
  }

  net::io_context io;
  Connection<MemoryStream> server{nullptr, io};
  ws::stream<MemoryStream> peer{io};
};

// A run's frames leave in about one write per Gather::kSendBytes (a write
// of more than 64 KiB is cut into writes of 64 KiB below), not one each.
TEST(WsGather, ARunLeavesInFewWritesWholeAndInOrder) {
  struct Case {
    const char* name;
    std::size_t frames;
    std::size_t large_at;  // the place of a frame larger than one send; none past the end
  };
  constexpr std::size_t kSend = Gather<MemoryStream>::kSendBytes;
  for (const auto& c : {Case{"one frame", 1, 1}, Case{"many small frames", 300, 300},
                        Case{"a large frame among small ones", 300, 150},
                        Case{"more than one send of small frames", 20000, 20000}}) {
    SCOPED_TRACE(c.name);
    Ends ends;
    std::vector<std::string> frames;
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < c.frames; ++i) {
      frames.push_back(i == c.large_at ? std::string(3 * kSend, 'x') : "frame " + std::to_string(i));
      bytes += frames.back().size();
    }
    const std::size_t before = ends.server.transport().nwrite();
    beast::error_code written;
    net::co_spawn(
        ends.io, [&]() -> net::awaitable<void> { written = co_await write_run(ends.server, frames); }, net::detached);
    ends.io.run();
    ends.io.restart();
    ASSERT_FALSE(written) << written.message();
    EXPECT_LE(ends.server.transport().nwrite() - before, bytes / kSend + 2);

    beast::error_code ended;
    EXPECT_EQ(ends.read(frames.size(), ended), frames);
    EXPECT_FALSE(ended) << ended.message();
  }
}

// A Close frame the server answers while its writes are held leaves after
// the frames held before it, when the connection is torn down.
TEST(WsGather, WhatIsHeldLeavesBeforeTheConnectionEnds) {
  Ends ends;
  const std::vector<std::string> held{"a", "b", "c"};
  ends.server.socket.next_layer().hold(true);
  net::co_spawn(
      ends.io,
      [&]() -> net::awaitable<void> {
        for (const auto& frame : held) co_await ends.server.socket.async_write(net::buffer(frame), kAwait);
        // The peer's Close, by hand (masked with a zero key): the server's read answers it.
        const std::string close{'\x88', '\x82', '\0', '\0', '\0', '\0', '\x03', '\xe8'};
        co_await net::async_write(ends.peer.next_layer(), net::buffer(close), kAwait);
        beast::flat_buffer buffer;
        co_await ends.server.socket.async_read(buffer, kAwait);
      },
      net::detached);
  ends.io.run();
  ends.io.restart();

  beast::error_code ended;
  EXPECT_EQ(ends.read(held.size() + 1, ended), held);
  EXPECT_EQ(ended, ws::error::closed) << ended.message();
  EXPECT_EQ(ends.peer.reason().code, ws::close_code::normal);
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
