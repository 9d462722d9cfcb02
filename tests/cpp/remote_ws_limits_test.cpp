// What the WebSocket server holds for clients that do not keep up: connections
// that dawdle before their handshake, and connections that stop reading while
// ref changes pile up for them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>

#include "repo/runtime/runtime.hpp"
#include "repo/store/remote/websocket/client.hpp"
#include "repo/store/remote/websocket/server.hpp"
#include "support/remote_support.hpp"
#include "support/store_contract.hpp"
#include "support/ws_support.hpp"

namespace {
namespace KORVANE_TEST_FILE {

// h() comes with the contract suite, which is not run here.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(StoreContract);

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
using namespace korvane_repo::store::remote;
using korvane_repo::runtime::block_on;
using korvane_test::h;
using korvane_test::WsServer;
using tcp = net::ip::tcp;

constexpr auto kAwait = net::as_tuple(net::use_awaitable);

// A plain TCP connection from `source` (any 127.x.y.z address reaches the
// server on 127.0.0.1) whose reads wait at most the network limit.
class Peer {
 public:
  Peer(const char* source, unsigned short port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    timeval limit{korvane_test::kNetworkLimit.count(), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    connected_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
                 ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  ~Peer() { ::close(fd_); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool connected() const { return connected_; }
  void send(const std::string& bytes) const { (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // What the server sends until it closes, or until it has been silent for the limit.
  struct Answer {
    std::string bytes;
    bool closed = false;
  };
  Answer read() const {
    Answer answer;
    char buffer[512];
    for (;;) {
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) {
        answer.closed = got == 0 || errno == ECONNRESET;
        return answer;
      }
      answer.bytes.append(buffer, static_cast<std::size_t>(got));
      if (answer.bytes.find("\r\n\r\n") != std::string::npos) return answer;
    }
  }

 private:
  int fd_;
  bool connected_ = false;
};

const std::string kRequestLine = "GET / HTTP/1.1\r\n";
const std::string kUpgrade =
    "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";

// Started connections that never finish their request hold a slot each, in
// total and for their address. Past its address's cap a connection is closed
// at once; past the total, the oldest unfinished one is closed to make room,
// so that dawdlers from many addresses cannot keep a prompt client out.
TEST(ServeWsLimits, UnfinishedHandshakesAreCappedInTotalAndPerAddress) {
  WsServer server({.limits = {.handshake_timeout = std::chrono::seconds(60),
                              .max_pending_handshakes = 4,
                              .max_pending_handshakes_per_address = 2}});
  const auto port = server.port();
  std::vector<std::unique_ptr<Peer>> slow;
  const auto dawdle = [&](const std::string& source) {
    slow.push_back(std::make_unique<Peer>(source.c_str(), port));
    ASSERT_TRUE(slow.back()->connected()) << source;
    slow.back()->send(kRequestLine);
  };
  dawdle("127.0.0.2");
  dawdle("127.0.0.2");
  Peer third_from_same("127.0.0.2", port);
  third_from_same.send(kRequestLine);
  const auto refused = third_from_same.read();
  EXPECT_TRUE(refused.closed && refused.bytes.empty()) << "a third unfinished handshake from one address";

  // Another address is served meanwhile.
  auto client = server.run(websocket::WsTransport::connect(server.url()));
  ASSERT_TRUE(client) << client.error().display();
  (*client)->close();

  // Each of many addresses stays under its cap; each newcomer past the total
  // closes the oldest, and the newest four stay.
  for (int i = 1; i <= 10; ++i) dawdle("127.0.1." + std::to_string(i));
  for (std::size_t i = 0; i + 4 < slow.size(); ++i) EXPECT_TRUE(slow[i]->read().closed) << "dawdler " << i;

  Peer prompt("127.0.2.1", port);
  prompt.send(kUpgrade);
  const auto answer = prompt.read();
  EXPECT_TRUE(answer.bytes.starts_with("HTTP/1.1 101")) << answer.bytes;
  EXPECT_TRUE(slow[slow.size() - 4]->read().closed) << "the oldest made room";
}

// Without limits of its own a server gives the request line and headers a
// few seconds, not half a minute.
TEST(ServeWsLimits, AnUnfinishedRequestIsClosedWithinSeconds) {
  WsServer server;
  Peer peer("127.0.0.1", server.port());
  ASSERT_TRUE(peer.connected());
  peer.send(kRequestLine + "Host: 127.0.0.1\r\n");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(peer.read().closed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, korvane_test::kNetworkLimit);
}

// A client that reads nothing while ref changes pile up for it: once its
// socket's buffers are full, the notifications queue up on the server, and
// past the cap the connection ends with a Close frame that says why. The ref
// changes come from a connection in process; the ref name is long so that
// few changes fill the buffers.
TEST(ServeWsLimits, AClientThatFallsBehindIsClosedWithTheReason) {
  WsServer server({.server = {.verify_objects = false, .max_queued_notifications = 2}});
  net::thread_pool pool(1);
  beast::websocket::stream<beast::tcp_stream> laggard(pool.get_executor());
  auto& raw = beast::get_lowest_layer(laggard).socket();
  raw.open(tcp::v4());
  raw.set_option(net::socket_base::receive_buffer_size(256 << 10));
  raw.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server.port()));
  laggard.handshake("127.0.0.1", "/");

  // More than the socket buffers of both ends can take (the sender's grows to 4 MiB).
  const auto writer = server.server->register_connection().first;
  const std::string name = "refs/heads/" + std::string(64 << 10, 'n');
  constexpr RequestId kChanges = 256;
  for (RequestId id = 1; id <= kChanges; ++id)
    ASSERT_EQ(server.run(server.server->handle(request::SetRef{id, "main", name, h(std::to_string(id))}, writer)),
              std::vector<ServerMessage>{reply::RefSet{id}});

  const auto read_all = [&]() -> net::awaitable<std::pair<std::size_t, boost::system::error_code>> {
    beast::flat_buffer buffer;
    std::size_t frames = 0;
    for (;;) {
      auto [ec, read] = co_await laggard.async_read(buffer, kAwait);
      if (ec) co_return std::pair{frames, ec};
      buffer.consume(buffer.size());
      ++frames;
    }
  };
  const auto [frames, ec] =
      korvane_test::bounded(net::co_spawn(pool, read_all(), net::use_future), "reading until the server closes");
  EXPECT_EQ(ec, beast::websocket::error::closed) << ec.message();
  EXPECT_LT(frames, kChanges);
  EXPECT_EQ(laggard.reason().code, beast::websocket::close_code::policy_error);
  EXPECT_EQ(std::string(laggard.reason().reason.data(), laggard.reason().reason.size()),
            "client fell behind: more than 2 notifications unread");
  // The writer goes on.
  EXPECT_EQ(server.run(server.server->handle(request::SetRef{0, "main", "refs/heads/after", h("after")}, writer)),
            std::vector<ServerMessage>{reply::RefSet{0}});
  block_on(server.server->disconnect(writer));
  pool.join();
}

// The korvane client ends a waiting request, and every later one, with the
// reason the server's Close frame gave. With no room for notifications, the
// first ref change made elsewhere ends the client's connection.
TEST(ServeWsLimits, TheClientReportsTheReasonTheServerClosedWith) {
  korvane_test::WsRig rig({.server = {.verify_objects = false, .max_queued_notifications = 0}});
  auto& server = rig.server;
  ASSERT_TRUE(server.run(rig.store->get_ref("refs/heads/x")));
  const auto writer = server.server->register_connection().first;
  ASSERT_EQ(server.run(server.server->handle(request::SetRef{1, "main", "refs/heads/x", h("x")}, writer)),
            std::vector<ServerMessage>{reply::RefSet{1}});

  const std::string closed = "connection closed by the server: client fell behind: more than 0 notifications unread";
  const auto waiting = server.run(rig.store->get_ref("refs/heads/x"));
  ASSERT_FALSE(waiting);
  EXPECT_EQ(waiting.error().message(), closed);
  const auto later = server.run(rig.store->list_refs("refs/"));
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().message(), closed);
  block_on(server.server->disconnect(writer));
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
