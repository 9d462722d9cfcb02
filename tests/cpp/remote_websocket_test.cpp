// The remote store over a real WebSocket on 127.0.0.1: the store contract,
// the handshake and its authentication, frames, size limits, TLS and the
// accept loop.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdlib>
#include <ctime>
#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <fmt/format.h>

#include "repo/runtime/runtime.hpp"
#include "repo/store/memory/memory.hpp"
#include "repo/store/remote/client.hpp"
#include "repo/store/remote/codec.hpp"
#include "repo/store/remote/texts.hpp"
#include "repo/store/remote/websocket/client.hpp"
#include "repo/store/remote/websocket/server.hpp"
#include "repo/store/remote/websocket/url.hpp"
#include "support/remote_support.hpp"
#include "support/scoped_env.hpp"
#include "support/store_contract.hpp"
#include "support/test_pki.hpp"
#include "support/ws_support.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace korvane_repo::store::remote;
using korvane_repo::error::Error;
using korvane_repo::runtime::block_on;
using korvane_test::h;
using korvane_test::text;
using korvane_test::WsRig;
using korvane_test::WsServer;
using korvane_test::WsServerOptions;
using websocket::BearerToken;
using websocket::MultiTokenValidator;
using websocket::WsTransport;
using tcp = net::ip::tcp;

// Failures come back as a value in the tuple instead of an exception, for the operations whose
// failing is part of a test. The plain use_awaitable elsewhere throws, which ends the test when a
// step that must work does not.
constexpr auto kAwait = net::as_tuple(net::use_awaitable);

using korvane_test::StoreContract;
INSTANTIATE_TEST_SUITE_P(WebSocket, StoreContract,
                         testing::Values(korvane_test::StoreFactory{"websocket",
                                                                    [] {
                                                                      // Each call builds a server and a connected client
                                                                      // of its own. The rig is passed on with the raw
                                                                      // pointer because the store belongs to it and would
                                                                      // otherwise be gone when the factory returns.
                                                                      auto rig = std::make_shared<WsRig>();
                                                                      auto* s = rig->store.get();
                                                                      return korvane_test::StoreUnderTest{rig, s, s, s};
                                                                    },
                                                                    false, true}),
                         korvane_test::store_name);

// ---- URLs ---------------------------------------------------------------------------

TEST(WsUrl, HostHeaderKeepsPortAndStopsAtThePath) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"ws://example.org:8080/repo/x", "example.org:8080"},
      {"wss://example.org:8080/repo/x", "example.org:8080"},
      {"ws://example.org", "example.org"},
      {"ws://example.org?x=1", "example.org?x=1"},
      {"WS://example.org/a", "WS:"},
  };
  for (const auto& [url, host] : cases) EXPECT_EQ(websocket::url_host(url), host) << url;
}

TEST(WsUrl, ParsesSchemeHostPortAndTarget) {
  struct Case {
    std::string_view url;
    bool secure;
    std::string_view host, port, target;
  };
  // Parts left out get defaults: port 443 for wss and 80 for ws, and a target of "/", which is
  // also put in front of a query that has no path. An IPv6 host loses its brackets.
  const Case cases[] = {
      {"ws://127.0.0.1:9000/repo?x=1", false, "127.0.0.1", "9000", "/repo?x=1"},
      {"wss://example.org", true, "example.org", "443", "/"},
      {"ws://example.org?q", false, "example.org", "80", "/?q"},
      {"ws://[::1]:81/", false, "::1", "81", "/"},
  };
  for (const auto& c : cases) {
    const auto url = websocket::parse_ws_url(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(url->secure, c.secure) << c.url;
    EXPECT_EQ(url->host, c.host) << c.url;
    EXPECT_EQ(url->port, c.port) << c.url;
    EXPECT_EQ(url->target, c.target) << c.url;
  }
  // Each entry breaks one rule: another scheme, no host, no host before a port, a port above
  // 65535, a port that is not a number, an unclosed bracket, user information, and a fragment.
  for (const auto* bad : {"http://example.org/", "ws://", "ws://:80/", "ws://host:99999/", "ws://host:x/",
                          "ws://[::1/", "ws://user@host/", "ws://host/#frag"}) {
    const auto url = websocket::parse_ws_url(bad);
    ASSERT_FALSE(url) << bad;
    EXPECT_TRUE(url.error().message().starts_with(std::string("invalid URL: ") + bad)) << url.error().message();
  }
}

// ---- client safety ------------------------------------------------------------------

// Refusals that happen before anything is sent: a token over plain ws:// to a
// host that is not loopback, and a token that would break the header.
TEST(WsTransport, RefusesUnsafeRequestsBeforeConnecting) {
  struct Case {
    std::string url;
    std::string token;
    std::string refusal;  // empty: not refused (the connection then fails: no server listens)
  };
  const std::string needs_tls("refusing to send a bearer token over plain ws:// to a non-loopback host; use wss://");
  // The token with a line break would add a header of its own to the request. The one with a null
  // byte is given its length, 8, because a string built from the bare literal would end at the
  // null and pass as an ordinary token.
  const Case cases[] = {
      {"ws://example.org/", "secret", needs_tls},
      {"ws://10.0.0.1:9/", "secret", needs_tls},
      {"ws://127.0.0.1:1/", "secret", ""},
      {"ws://localhost:1/", "secret", ""},
      {"ws://[::1]:1/", "secret", ""},
      {"ws://127.0.0.1:1/", "bad\r\nX-Injected: 1", "invalid header value: Authorization"},
      {"ws://127.0.0.1:1/", std::string("nul\0byte", 8), "invalid header value: Authorization"},
  };
  for (const auto& c : cases) {
    auto connected = block_on(WsTransport::connect(c.url, std::make_shared<BearerToken>(c.token)));
    ASSERT_FALSE(connected) << c.url;
    EXPECT_EQ(connected.error().kind(), korvane_repo::error::ErrorKind::Storage);
    // Where no refusal is expected, the connection still fails, but with a text that depends on
    // the system; it is enough that it is not the refusal.
    if (c.refusal.empty())
      EXPECT_NE(connected.error().message(), needs_tls) << c.url;
    else
      EXPECT_EQ(connected.error().message(), c.refusal) << c.url;
  }
}

// ---- handshake ----------------------------------------------------------------------

using Headers = std::vector<std::pair<std::string, std::string>>;

// Accepts every request and keeps the headers it saw.
class RecordingValidator final : public websocket::WsRequestValidator {
 public:
  // May run on a server thread while a test reads the list on its own, hence the lock; the method
  // is const, so the lock and the list are mutable. Names and values are copied, because the
  // request they belong to is gone after the handshake.
  korvane_xml::Expected<void, std::string> validate(const websocket::UpgradeHeaders& request) const override {
    Headers headers;
    for (const auto& field : request.fields) headers.emplace_back(field.name_string(), field.value());
    std::lock_guard lock(mutex_);
    seen_.push_back(std::move(headers));
    return {};
  }
  std::vector<Headers> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<Headers> seen_;
};

std::vector<std::string> names_of(const Headers& headers) {
  std::vector<std::string> names;
  for (const auto& [name, value] : headers) names.push_back(name);
  return names;
}

TEST(WsTransport, UpgradeRequestCarriesTheBearerTokenOnlyWhenGiven) {
  auto validator = std::make_shared<RecordingValidator>();
  {
    // The first rig has served a request before the second is built, so entry 0 of the record is
    // the handshake with the token and entry 1 the one without. Both rigs are gone before the
    // record is read.
    WsRig with_token({.validator = validator}, std::make_shared<BearerToken>(" tok en "));
    EXPECT_TRUE(block_on(with_token.store->get_ref("HEAD")));
    WsRig without({.validator = validator});
    EXPECT_TRUE(block_on(without.store->get_ref("HEAD")));
  }
  const auto seen = validator->seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(names_of(seen[0]), (std::vector<std::string>{"Host", "Connection", "Upgrade", "Sec-WebSocket-Version",
                                                        "Sec-WebSocket-Key", "Authorization"}));
  EXPECT_EQ(seen[0][0].second.substr(0, 10), "127.0.0.1:");
  EXPECT_EQ(seen[0][1].second, "Upgrade");
  EXPECT_EQ(seen[0][3].second, "13");
  // The key is 16 bytes in base64, which makes 24 characters; the value differs from one handshake
  // to the next, so just the length is checked.
  EXPECT_EQ(seen[0][4].second.size(), 24u);
  // HTTP drops the blank that ends a header value; the one after "Bearer " stays.
  EXPECT_EQ(seen[0][5].second, "Bearer  tok en");
  for (const auto& [name, value] : seen[1]) EXPECT_NE(name, "Authorization");
}

TEST(MultiTokenValidator, ChecksTheBearerTokenInOrder) {
  const std::string missing("missing Authorization header"), format("invalid Authorization format"),
      invalid("invalid token");
  // The Authorization value as sent; none: no such header.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"Bearer tok", ""},  // empty: accepted
      {std::nullopt, missing},
      {"Bearer tok\x80", missing},
      {"Bearer tok\x7f", missing},
      {"Bearer tok\r\n x", missing},
      {"", format},
      {"Bearer", format},
      {"bearer tok", format},
      {"Basic tok", format},
      {"Bearer  tok", invalid},
      {"Bearer tok ", invalid},
      {"Bearer tok\t", invalid},
      {"Bearer \ttok", invalid},
      {"Bearer TOK", invalid},
      {"Bearer ", invalid},
  };
  // The checks go in order, which decides the message: first whether the header is there and
  // readable, then whether it begins with exactly "Bearer ", then whether the rest is one of the
  // tokens. So a value with the byte 7f counts as missing, "bearer tok" as a wrong format, and
  // "Bearer  tok", whose token begins with a blank, as invalid. A tab is readable and gets as far
  // as the token.
  const MultiTokenValidator validator({"tok", "other"});
  const http::fields fields;
  for (const auto& [value, refusal] : cases) {
    const auto verdict = validator.validate({fields, value});
    if (refusal.empty())
      EXPECT_TRUE(verdict) << value.value_or("(none)");
    else
      EXPECT_EQ(verdict, std::unexpected(refusal)) << value.value_or("(none)");
  }
  // With no tokens at all the validator refuses everybody; an empty set does not mean open access.
  EXPECT_EQ(MultiTokenValidator({}).validate({fields, "Bearer tok"}), std::unexpected(invalid));
}

TEST(UpgradeRequest, AuthorizationIsReadAsSent) {
  const std::string start = "GET / HTTP/1.1\r\nHost: h\r\n";
  // The name matches in any case, but as a whole and at the start of a line. Blanks before the
  // value go, those after it stay, a folded line stays in the value with its line break, and of
  // two such headers the first counts.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"Authorization: Bearer tok\r\n", "Bearer tok"},
      {"authorization:Bearer tok \t\r\n", "Bearer tok \t"},
      {"AUTHORIZATION: \t Bearer  tok\r\nAuthorization: Bearer other\r\n", "Bearer  tok"},
      {"Authorization: Bearer to\r\n k\r\nX: y\r\n", "Bearer to\r\n k"},
      {"X-Authorization: Bearer tok\r\nX: Authorization: y\r\n", std::nullopt},
      {"X: y\r\n", std::nullopt},
  };
  for (const auto& [lines, value] : cases) {
    const std::string head = start + lines + "\r\n";
    EXPECT_EQ(websocket::raw_field(head, "Authorization"), value) << lines;
  }
}

// The raw answer of the server to an upgrade request with `authorization`.
net::awaitable<http::response<http::string_body>> upgrade(unsigned short port, std::optional<std::string> authorization) {
  // Opens a connection of its own for each call. The response is read as plain HTTP, which covers
  // both outcomes: a 401 with a body and a 101 without one.
  beast::tcp_stream stream(co_await net::this_coro::executor);
  co_await stream.async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), net::use_awaitable);
  // Written by hand: a header value goes out exactly as given, blanks included.
  std::string request =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
      "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  if (authorization) request += "Authorization: " + *authorization + "\r\n";
  request += "\r\n";
  co_await net::async_write(stream, net::buffer(request), net::use_awaitable);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  co_await http::async_read(stream, buffer, response, net::use_awaitable);
  co_return response;
}

TEST(ServeWs, RefusedHandshakeIsAnswered401WithTheReason) {
  WsServer server({.validator = std::make_shared<MultiTokenValidator>(std::set<std::string>{"tok"})});
  // The values with a trailing blank or tab are refused although the token before it is right: the
  // validator sees the value as sent, not as HTTP trims it.
  const std::pair<std::optional<std::string>, std::string_view> cases[] = {
      {std::nullopt, "missing Authorization header"},
      {"Basic dG9rOg==", "invalid Authorization format"},
      {"Bearer wrong", "invalid token"},
      {"Bearer tok ", "invalid token"},
      {"Bearer tok\t", "invalid token"},
      {"Bearer ", "invalid token"},
  };
  for (const auto& [authorization, reason] : cases) {
    const auto response = server.run(upgrade(server.port(), authorization));
    EXPECT_EQ(response.result(), http::status::unauthorized) << reason;
    EXPECT_EQ(response.body(), reason);
  }
  EXPECT_EQ(server.run(upgrade(server.port(), "Bearer tok")).result(), http::status::switching_protocols);

  const auto refused = server.run(WsTransport::connect(server.url(), std::make_shared<BearerToken>("wrong")));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), korvane_repo::error::ErrorKind::Storage);
  EXPECT_NE(refused.error().message().find("status 401: invalid token"), std::string::npos)
      << refused.error().message();
}

TEST(ServeWs, NewTokensApplyToNewHandshakesOnly) {
  auto validator = std::make_shared<MultiTokenValidator>(std::set<std::string>{"old"});
  WsRig early({.validator = validator}, std::make_shared<BearerToken>("old"));
  // The early connection has passed its handshake with the old token by now. From here on the old
  // token is refused for a new connection, while the early one keeps working, as the last line of
  // the test shows.
  block_on(validator->update_tokens({"new"}));

  const auto refused = early.server.run(WsTransport::connect(early.server.url(), std::make_shared<BearerToken>("old")));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("invalid token"), std::string::npos) << refused.error().message();
  auto accepted = early.server.run(WsTransport::connect(early.server.url(), std::make_shared<BearerToken>("new")));
  ASSERT_TRUE(accepted) << accepted.error().display();
  (*accepted)->close();
  EXPECT_TRUE(block_on(early.store->set_ref("refs/heads/a", h("a"))));
}

// ---- sockets ------------------------------------------------------------------------

struct ConnectionEnds {
  std::vector<bool> accepted;   // TCP_NODELAY of each socket whose own port is `port`
  std::vector<bool> connected;  // ... and of each socket whose peer's port is `port`
};

// Ports are stored in network byte order and have to be converted. Other address families give 0,
// which is not the port of a listening server, so such sockets match nothing.
unsigned short port_of(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return 0;
}

// The connected TCP sockets of this process with one end on `port`.
ConnectionEnds connections_on(unsigned short port) {
  ConnectionEnds ends;
  // Client and server run in this one process, so its table of open files, which Linux shows under
  // this path, holds both ends of a connection.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t local_size = sizeof local;
    socklen_t peer_size = sizeof peer;
    // A file that is not a socket fails the first call, and a listening socket, having no peer,
    // the second; both are skipped, which leaves the connected ones.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0)
      continue;
    int no_delay = 0;
    socklen_t size = sizeof no_delay;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &no_delay, &size) != 0) continue;
    // The server's end has the port as its own, the client's end as its peer's, so one connection
    // adds one entry to each list.
    if (port_of(local) == port) ends.accepted.push_back(no_delay != 0);
    if (port_of(peer) == port) ends.connected.push_back(no_delay != 0);
  }
  return ends;
}

// A request is written in several pieces (header, masked payload): with
// Nagle's algorithm on, a piece after the first waits for the peer's delayed ACK.
void expect_both_ends_send_at_once(unsigned short port) {
  const auto ends = connections_on(port);
  EXPECT_EQ(ends.accepted, std::vector<bool>{true}) << "the server's end";
  EXPECT_EQ(ends.connected, std::vector<bool>{true}) << "the client's end";
}

TEST(WsTransport, BothEndsOfAConnectionSendSmallWritesAtOnce) {
  WsRig rig;
  ASSERT_TRUE(block_on(rig.store->set_ref("refs/heads/a", h("a"))));
  expect_both_ends_send_at_once(rig.server.port());
}

// ---- frames -------------------------------------------------------------------------

struct Frame {
  std::string bytes;
  bool binary = true;
  bool raw = false;  // written to the socket as it is: a hand-made frame
  friend bool operator==(const Frame&, const Frame&) = default;
};

// The header of a Binary frame announcing one byte more than the limit, and
// no payload: the peer must give up at the header.
Frame oversized_header(bool masked) {
  // The first byte marks a final Binary frame. In the second, 127 says that the length follows in
  // eight bytes, and the top bit says that a mask follows that.
  std::string header{'\x82', static_cast<char>(masked ? 0x80 | 127 : 127)};
  const std::uint64_t length = transport::kMaxMessageBytes + 1;
  // Writes the length with its highest byte first. With a limit of 67108864 the announced length
  // is 67108865, and the eight bytes are 00 00 00 00 04 00 00 01.
  for (int shift = 56; shift >= 0; shift -= 8) header += static_cast<char>((length >> shift) & 0xff);
  // Frames from a client must carry a four-byte mask, those from a server must not. Its value is
  // of no matter, as no payload follows.
  if (masked) header += std::string(4, '\x5a');
  return {header, true, true};
}

template <typename Socket>
net::awaitable<boost::system::error_code> write_frame(Socket& socket, const Frame& frame) {
  // Goes to the TCP socket underneath, past the WebSocket layer, which would write a correct
  // header of its own.
  if (frame.raw) {
    auto [ec, written] =
        co_await net::async_write(beast::get_lowest_layer(socket).socket(), net::buffer(frame.bytes), kAwait);
    co_return ec;
  }
  // Sets the kind for the message written next. The caller gets the error code back, since the
  // other end may close while frames are still going out.
  socket.binary(frame.binary);
  auto [ec, written] = co_await socket.async_write(net::buffer(frame.bytes), kAwait);
  co_return ec;
}

struct Exchange {
  std::vector<Frame> received;
  std::optional<std::uint16_t> close_code;  // the server's Close frame, if one came
  bool ended = false;                       // the server ended the connection
};

// Sends `frames` on one raw connection, then reads until `wanted` frames have
// come or the server ends the connection; `seen` is shown each frame read.
net::awaitable<Exchange> exchange(unsigned short port, std::vector<Frame> frames, std::size_t wanted,
                                  std::function<void(const Frame&)> seen = {}) {
  beast::websocket::stream<beast::tcp_stream> socket(co_await net::this_coro::executor);
  co_await beast::get_lowest_layer(socket).async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port),
                                                         net::use_awaitable);
  co_await socket.async_handshake("127.0.0.1", "/", net::use_awaitable);
  // A write that fails ends the sending but not the exchange: the replies and the Close frame that
  // came before are still to be read. All frames go out before the first read.
  for (const auto& frame : frames)
    if (co_await write_frame(socket, frame)) break;
  Exchange out;
  beast::flat_buffer buffer;
  while (out.received.size() < wanted) {
    auto [ec, read] = co_await socket.async_read(buffer, kAwait);
    if (ec) {
      out.ended = true;
      // This error means that a Close frame came; after a connection that simply broke, the code
      // stays empty.
      if (ec == beast::websocket::error::closed) out.close_code = socket.reason().code;
      break;
    }
    out.received.push_back({beast::buffers_to_string(buffer.data()), socket.got_binary()});
    // Empties the buffer, or the next message would be appended to this one.
    buffer.consume(buffer.size());
    if (seen) seen(out.received.back());
  }
  // Returning destroys the socket, which ends the connection without a Close frame. The test of a
  // leaving client relies on that.
  co_return out;
}

std::string encoded(const ClientMessage& message) { return *codec::JsonCodec::encode(message); }
std::string encoded(const ServerMessage& message) { return *codec::JsonCodec::encode(message); }

// Requests sent in bursts are answered in order, each reply in a frame of its
// own, however the writes of either end are grouped.
TEST(ServeWs, ManyRequestsInFlightArePairedWithTheirReplies) {
  WsRig rig;
  std::vector<korvane_repo::store::HashedObject> stored;
  std::vector<korvane_repo::store::ContentHash> asked;
  for (int i = 0; i < 1500; ++i) {
    asked.push_back(h(std::to_string(i)));
    // Every third object is stored, 500 of the 1500, so replies shifted by one request would give
    // wrong answers at their indexes.
    if (i % 3 == 0) stored.emplace_back(asked.back(), text(std::to_string(i)));
  }
  auto tx = block_on(rig.store->transaction());
  ASSERT_TRUE(tx);
  ASSERT_TRUE(block_on((*tx)->put_all(stored)));
  ASSERT_TRUE(block_on((*tx)->commit()));
  const auto present = block_on(rig.store->contains_all(asked));
  ASSERT_TRUE(present);
  ASSERT_EQ(present->size(), asked.size());
  for (std::size_t i = 0; i < asked.size(); ++i) EXPECT_EQ((*present)[i], i % 3 == 0) << i;
  std::vector<korvane_repo::store::ContentHash> held;
  for (const auto& [hash, object] : stored) held.push_back(hash);
  const auto objects = block_on(rig.store->read_all(held));
  ASSERT_TRUE(objects);
  ASSERT_EQ(objects->size(), stored.size());
  for (std::size_t i = 0; i < stored.size(); ++i) EXPECT_EQ((*objects)[i], stored[i].second) << i;

  // A raw burst: every reply in its own frame, in order.
  std::vector<Frame> burst;
  for (std::uint64_t id = 1; id <= 300; ++id) burst.push_back({encoded(request::Contains{id, "main", h("none")})});
  const auto answered = rig.server.run(exchange(rig.server.port(), burst, burst.size()));
  ASSERT_EQ(answered.received.size(), burst.size());
  for (std::uint64_t id = 1; id <= 300; ++id)
    EXPECT_EQ(answered.received[id - 1], (Frame{encoded(reply::Contains{id, false})})) << id;
}

// The replies a server gives the frames `sent` of one connection when it takes
// them one at a time: each decoded and handled before the next is looked at.
std::vector<Frame> one_by_one(const server::Options& options, const std::vector<std::string>& sent) {
  // A fresh store and server give the same start as the real one in the test: transactions are
  // numbered from 1 in both.
  auto provider = std::make_shared<korvane_test::MapProvider>();
  provider->add("main", transport::make_store(std::make_shared<korvane_repo::store::memory::MemoryStore>()));
  server::Server server(provider, options);
  const auto id = server.register_connection().first;
  std::vector<Frame> replies;
  for (const auto& bytes : sent) {
    auto request = codec::JsonCodec::decode_client(bytes);
    if (!request) {
      // The reply needs the id found in the undecodable bytes, so the input may not hold a request
      // from which no id can be read.
      replies.push_back({encoded(server::err(*codec::JsonCodec::request_id(bytes), request.error()))});
      continue;
    }
    // One request can give several replies. block_on finishes its handling before the loop goes on
    // to the next, which is what makes this the reference for the burst.
    for (const auto& reply : block_on(server.handle(std::move(*request), id))) replies.push_back({encoded(reply)});
  }
  return replies;
}

// A burst of requests sent at once, larger than what the server reads ahead
// of its handling: every reply comes in the order of the requests and is the
// one the server gives when it takes them one at a time, the refusals of its
// limits and of undecodable requests included.
TEST(ServeWs, ABurstIsAnsweredAsItsRequestsOneAtATime) {
  // The hash comes from the id, so each put has a different one, but it is not the hash of the
  // content; the cases therefore need verify_objects turned off.
  const auto put = [](RequestId id, TxId tx, std::size_t size) {
    return encoded(request::TxPut{id, tx, h("put" + std::to_string(id)), text(std::string(size, 'p'))});
  };
  const auto begin = [](RequestId id) { return encoded(request::BeginTransaction{id, "main"}); };
  struct Case {
    std::string name;
    server::Options options;
    std::vector<std::string> sent;
  };
  std::vector<Case> cases;
  {
    Case c{"puts, commits and reads", {.verify_objects = false}, {}};
    c.sent.push_back(begin(1));
    for (RequestId id = 2; id < 1200; ++id) c.sent.push_back(put(id, 1, 2000));
    c.sent.push_back(encoded(request::TxCommit{1200, 1}));
    // These come after the commit in the same burst, so their replies are right only if the commit
    // had taken effect when they were handled.
    c.sent.push_back(encoded(request::Contains{1201, "main", h("put2")}));
    c.sent.push_back(encoded(request::SetRef{1202, "main", "refs/heads/a", h("put2")}));
    c.sent.push_back(encoded(request::GetRef{1203, "main", "refs/heads/a"}));
    c.sent.push_back(encoded(request::Get{1204, "main", h("put3")}));
    cases.push_back(std::move(c));
  }
  {
    Case c{"bytes pending in transactions", {.verify_objects = false, .max_pending_bytes = 20000}, {}};
    c.sent.push_back(begin(1));
    // 38 puts of at least 1000 bytes overrun the 20000 allowed, so the later ones are refused. The
    // rollback and the new transaction then show whether both ways of handling count the bytes
    // given back alike.
    for (RequestId id = 2; id < 40; ++id) c.sent.push_back(put(id, 1, 1000));
    c.sent.push_back(encoded(request::TxRollback{40, 1}));
    c.sent.push_back(begin(41));
    c.sent.push_back(put(42, 2, 1000));
    cases.push_back(std::move(c));
  }
  {
    Case c{"open transactions", {.verify_objects = false, .max_transactions = 2}, {}};
    // Two may be open at a time and four are begun. The commit of transaction 1 comes before the
    // last begin, so the outcome of request 6 depends on the two being taken in order.
    for (RequestId id = 1; id <= 4; ++id) c.sent.push_back(begin(id));
    c.sent.push_back(encoded(request::TxCommit{5, 1}));
    c.sent.push_back(begin(6));
    cases.push_back(std::move(c));
  }
  {
    Case c{"undecodable requests among puts", {.verify_objects = false}, {}};
    c.sent.push_back(begin(1));
    // Every id divisible by 7, such as 7 and 14, belongs to a put without hash and object: it does
    // not decode, but its id can still be read, so it gets an error reply in its place.
    for (RequestId id = 2; id < 300; ++id)
      c.sent.push_back(id % 7 == 0 ? R"({"TxPut":{"id":)" + std::to_string(id) + R"(,"tx_id":1}})" : put(id, 1, 100));
    c.sent.push_back(encoded(request::TxCommit{300, 1}));
    cases.push_back(std::move(c));
  }
  for (const auto& c : cases) {
    const auto expected = one_by_one(c.options, c.sent);
    // A new server for each case, so that its transaction ids start at 1 as in the reference.
    WsServer server({.server = c.options});
    std::vector<Frame> burst;
    for (const auto& bytes : c.sent) burst.push_back({bytes});
    const auto answered = server.run(exchange(server.port(), burst, expected.size()));
    EXPECT_EQ(answered.received, expected) << c.name;
    EXPECT_FALSE(answered.ended) << c.name;
  }
}

// A frame that cannot be answered (no request id to answer) closes the
// connection: the requests before it take effect and are answered, none
// after it does, though the server may have read them already.
TEST(ServeWs, NothingAfterAFrameWithoutAnIdTakesEffect) {
  WsServer server;
  const auto set = [](RequestId id, const std::string& name) {
    return Frame{encoded(request::SetRef{id, "main", name, h("target")})};
  };
  std::vector<Frame> sent{set(1, "refs/heads/before"), {"not json"}};
  // 498 further requests follow the bad frame without a pause, so that some may be on the server
  // before it gives up.
  for (RequestId id = 2; id < 500; ++id) sent.push_back(set(id, "refs/heads/after" + std::to_string(id)));
  // Two frames are wanted and one reply is due: the second read is there to meet the Close frame.
  const auto answered = server.run(exchange(server.port(), sent, 2));
  EXPECT_EQ(answered.received, std::vector<Frame>{Frame{encoded(reply::RefSet{1})}});
  EXPECT_EQ(answered.close_code, beast::websocket::close_code::bad_payload);
  const auto before = block_on(server.backing->get_ref("refs/heads/before"));
  ASSERT_TRUE(before);
  EXPECT_EQ(*before, std::optional(h("target")));
  const auto after = block_on(server.backing->list_refs("refs/heads/after"));
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->empty()) << after->size() << " requests after the bad frame took effect";
}

TEST(ServeWs, AnswersRequestsInBinaryFramesAndHandlesBadOnes) {
  WsServer server;
  const std::string list = encoded(request::ListRepositories{1});
  const Frame listed{encoded(reply::RepositoryList{1, {"main"}})};
  const std::string no_hash = R"({"Get":{"id":7,"repo":"main"}})";
  // The expected text is taken from the decoder itself, so the check is about the id and the
  // frame, not the wording.
  const Frame no_hash_error{encoded(reply::Error{7, codec::JsonCodec::decode_client(no_hash).error().display()})};
  const Frame listed_8{encoded(reply::RepositoryList{8, {"main"}})};
  const std::string list_8 = encoded(request::ListRepositories{8});

  struct Case {
    std::string name;
    std::vector<Frame> sent;
    std::vector<Frame> answers;
    std::optional<std::uint16_t> close_code;
  };
  // A reply is a Binary frame even to a text request. A request that does not decode is answered
  // if its id can be read, by name or by position, and the connection goes on; otherwise, as with
  // an id that is a string, the connection is closed.
  const Case cases[] = {
      {"binary request", {{list}}, {listed}, {}},
      {"text request", {{list, false}}, {listed}, {}},
      {"undecodable with an id", {{no_hash}, {list_8, false}}, {no_hash_error, listed_8}, {}},
      {"positional id", {{R"({"Get":[9,"main"]})"}}, {{encoded(reply::Error{9, codec::JsonCodec::decode_client(R"({"Get":[9,"main"]})").error().display()})}}, {}},
      {"undecodable without an id", {{"not json"}, {list}}, {}, beast::websocket::close_code::bad_payload},
      {"id of the wrong type", {{R"({"Get":{"id":"7"}})"}}, {}, beast::websocket::close_code::bad_payload},
  };
  for (const auto& c : cases) {
    // Where a close is expected, one frame more is asked for, so that the extra read runs into the
    // Close frame and picks up its code.
    const auto result = server.run(exchange(server.port(), c.sent, c.answers.size() + (c.close_code ? 1 : 0)));
    EXPECT_EQ(result.received, c.answers) << c.name;
    EXPECT_EQ(result.close_code, c.close_code) << c.name;
  }
}

// ---- streams ------------------------------------------------------------------------

// A store whose subtree of anything is `items` text objects (item n is the
// text "item{n}"), made one at a time as the stream is read; it counts what it
// made and says when the stream is dropped.
class LongSubtree final : public korvane_repo::store::ObjectStore {
 public:
  static constexpr int kItems = 300'000;
  explicit LongSubtree(int items = kItems) : walk(std::make_shared<Walk>(items)) {}
  static korvane_repo::store::HashedObject item(int n) {
    const std::string name = "item" + std::to_string(n);
    return {h(name), text(name)};
  }
  // Shared by the store and its stream, so a test can still look at it after the stream is gone.
  // The counters are atomic because the server's threads change them while the test reads.
  struct Walk {
    explicit Walk(int n) : items(n) {}
    const int items;
    std::atomic<int> made = 0;
    std::atomic<bool> dropped = false;
  };

  net::awaitable<korvane_repo::error::Result<std::optional<korvane_repo::object::Object>>> get(
      korvane_xml::hash::ContentHash) const override {
    co_return std::nullopt;
  }
  net::awaitable<korvane_repo::error::Result<bool>> contains(korvane_xml::hash::ContentHash) const override {
    co_return false;
  }
  net::awaitable<korvane_repo::error::Result<std::optional<korvane_repo::store::HashedObject>>> get_by_inclusive_hash(
      korvane_xml::hash::ContentHash) const override {
    co_return std::nullopt;
  }
  net::awaitable<korvane_repo::error::Result<std::unique_ptr<korvane_repo::store::Transaction>>> transaction()
      const override {
    co_return std::unexpected(Error::storage("read only"));
  }
  std::unique_ptr<korvane_repo::store::SubtreeStream> subtree(korvane_xml::hash::ContentHash) const override {
    // Streams of one store share the same count: a second subtree call would go on where the first
    // stopped, so a test uses a new store for each walk.
    return std::make_unique<Stream>(walk);
  }

  std::shared_ptr<Walk> walk;

 private:
  struct Stream final : korvane_repo::store::SubtreeStream {
    explicit Stream(std::shared_ptr<Walk> w) : walk(std::move(w)) {}
    ~Stream() override { walk->dropped = true; }
    net::awaitable<std::optional<korvane_repo::store::SubtreeItem>> next() override {
      if (walk->made == walk->items) co_return std::nullopt;
      // Counts up first, so the items are numbered from 1 and the last one is items itself.
      co_return korvane_repo::store::SubtreeItem(item(++walk->made));
    }
    std::shared_ptr<Walk> walk;
  };
};

// The frame of item `n` of a LongSubtree in the stream of request `id`.
Frame item_frame(RequestId id, int n) {
  auto [hash, object] = LongSubtree::item(n);
  return Frame{encoded(reply::SubtreeItem{id, hash, std::move(object)})};
}

// Items are sent while the walk goes on; a client that leaves stops it (the
// connection's queue holds the walk back), and the server serves others.
TEST(ServeWs, ASubtreeIsSentAsItIsWalkedAndStopsWhenItsClientLeaves) {
  auto objects = std::make_shared<LongSubtree>();
  auto memory = std::make_shared<korvane_repo::store::memory::MemoryStore>();
  WsServer server({.main = transport::Store{objects, memory, memory}});
  const auto first = server.run(exchange(server.port(), {{encoded(request::Subtree{5, "main", h("root")})}}, 3));
  EXPECT_EQ(first.received, (std::vector<Frame>{item_frame(5, 1), item_frame(5, 2), item_frame(5, 3)}));
  const auto give_up = std::chrono::steady_clock::now() + korvane_test::kNetworkLimit;
  // The server notices the loss at some later point, so the flag is polled up to the time limit.
  while (!objects->walk->dropped && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(objects->walk->dropped) << "the walk goes on after its client left";
  EXPECT_LT(objects->walk->made, LongSubtree::kItems) << "the whole subtree was walked for a client that left";
  const auto listed = server.run(exchange(server.port(), {{encoded(request::ListRepositories{1})}}, 1));
  EXPECT_EQ(listed.received, std::vector<Frame>{Frame{encoded(reply::RepositoryList{1, {"main"}})}});
}

// However few replies a connection may queue, a walk far longer than that
// arrives whole and in order, then its end.
TEST(ServeWs, ASubtreeLongerThanTheReplyQueueArrivesWholeAndInOrder) {
  constexpr int kItems = 500;
  std::vector<Frame> expected;
  for (int n = 1; n <= kItems; ++n) expected.push_back(item_frame(7, n));
  expected.push_back(Frame{encoded(reply::SubtreeEnd{7})});
  // At 0 the walk must still get through: a limit taken literally would leave no room for any
  // reply. The other sizes go from one upwards and stay well below the 501 frames expected.
  for (const std::size_t most : {0, 1, 2, 7, 64}) {
    auto objects = std::make_shared<LongSubtree>(kItems);
    auto memory = std::make_shared<korvane_repo::store::memory::MemoryStore>();
    WsServer server({.limits = {.max_queued_replies = most}, .main = transport::Store{objects, memory, memory}});
    const auto got =
        server.run(exchange(server.port(), {{encoded(request::Subtree{7, "main", h("root")})}}, expected.size()));
    EXPECT_EQ(got.received, expected) << "at most " << most << " queued";
  }
}

// A memory store whose commits wait until `open` is set (or, so that a server
// that never lets it be set still ends, a few seconds).
class HeldCommits final : public korvane_repo::store::ObjectStore {
 public:
  template <typename T>
  using Async = net::awaitable<korvane_repo::error::Result<T>>;
  Async<std::optional<korvane_repo::object::Object>> get(korvane_xml::hash::ContentHash hash) const override {
    return memory->get(hash);
  }
  Async<bool> contains(korvane_xml::hash::ContentHash hash) const override { return memory->contains(hash); }
  Async<std::optional<korvane_repo::store::HashedObject>> get_by_inclusive_hash(
      korvane_xml::hash::ContentHash hash) const override {
    return memory->get_by_inclusive_hash(hash);
  }
  Async<std::unique_ptr<korvane_repo::store::Transaction>> transaction() const override {
    auto inner = co_await memory->transaction();
    if (!inner) co_return std::unexpected(inner.error());
    co_return std::make_unique<Held>(std::move(*inner), open);
  }
  std::unique_ptr<korvane_repo::store::SubtreeStream> subtree(korvane_xml::hash::ContentHash root) const override {
    return memory->subtree(root);
  }

  std::shared_ptr<korvane_repo::store::memory::MemoryStore> memory =
      std::make_shared<korvane_repo::store::memory::MemoryStore>();
  std::shared_ptr<std::atomic<bool>> open = std::make_shared<std::atomic<bool>>(false);

 private:
  struct Held final : korvane_repo::store::Transaction {
    Held(std::unique_ptr<korvane_repo::store::Transaction> i, std::shared_ptr<std::atomic<bool>> o)
        : inner(std::move(i)), open(std::move(o)) {}
    Async<void> put(korvane_xml::hash::ContentHash hash, korvane_repo::object::Object object) override {
      return inner->put(hash, std::move(object));
    }
    Async<void> commit() override {
      net::steady_timer timer(co_await net::this_coro::executor);
      // Up to 1000 waits of 5 ms, about five seconds in all. Waiting on a timer gives the thread
      // back, so the server can handle other requests in the meantime.
      for (int turn = 0; turn < 1000 && !*open; ++turn) {
        timer.expires_after(std::chrono::milliseconds(5));
        (void)co_await timer.async_wait(kAwait);
      }
      co_return co_await inner->commit();
    }
    Async<void> rollback() override { return inner->rollback(); }
    std::unique_ptr<korvane_repo::store::Transaction> inner;
    std::shared_ptr<std::atomic<bool>> open;
  };
};

// While a commit runs, the connection's puts into another transaction are
// answered; a request of any other kind (here a put into the committing
// transaction and a Contains) is answered only after the commit's reply.
TEST(ServeWs, PutsIntoAnotherTransactionAreAnsweredWhileACommitRuns) {
  auto objects = std::make_shared<HeldCommits>();
  WsServer server({.main = transport::Store{objects, objects->memory, objects->memory}});
  // The two begins give transactions 1 and 2. The commit of 1 is then held while three more
  // requests arrive: a put into 2, which may pass it, and two that have to wait.
  const std::vector<Frame> sent{
      {encoded(request::BeginTransaction{1, "main"})},
      {encoded(request::TxPut{2, 1, h("a"), text("a")})},
      {encoded(request::BeginTransaction{3, "main"})},
      {encoded(request::TxCommit{4, 1})},
      {encoded(request::TxPut{5, 2, h("b"), text("b")})},
      {encoded(request::TxPut{6, 1, h("c"), text("c")})},
      {encoded(request::Contains{7, "main", h("a")})},
  };
  const Frame put_beside{encoded(reply::Ok{5})};
  // The commit is let go when the reply to put 5 is seen. If the server kept that put back, the
  // commit would end by its own time limit and its reply would come first, failing the order
  // below.
  const auto answered = server.run(exchange(server.port(), sent, sent.size(), [&](const Frame& frame) {
    if (frame == put_beside) *objects->open = true;
  }));
  // Ok 5 comes ahead of Ok 4. Put 6 was held until transaction 1 had ended, so it finds no such
  // transaction, and the Contains sees the object that the commit stored.
  const std::vector<Frame> expected{
      {encoded(reply::TransactionCreated{1, 1})},
      {encoded(reply::Ok{2})},
      {encoded(reply::TransactionCreated{3, 2})},
      put_beside,
      {encoded(reply::Ok{4})},
      {encoded(reply::Error{6, fmt::format(fmt::runtime(texts::kTransactionNotFound), 1)})},
      {encoded(reply::Contains{7, true})},
  };
  EXPECT_EQ(answered.received, expected);
}

// The limit is the protocol's, not the WebSocket layer's default (16 MiB):
// a larger request is still served; one past the limit ends the connection.
TEST(ServeWs, MessageSizeIsLimited) {
  WsServer server;
  // A field the decoder does not know pads the request to any size without changing what it asks.
  const std::string prefix = R"({"ListRepositories":{"id":1,"pad":")", suffix = R"("}})";
  const auto padded = [&](std::size_t size) {
    // Fills the gap so that the whole comes to exactly size bytes; size has to be at least as long
    // as prefix and suffix together, or the subtraction wraps round.
    return prefix + std::string(size - prefix.size() - suffix.size(), 'x') + suffix;
  };
  const auto large = server.run(exchange(server.port(), {{padded((std::size_t{16} << 20) + 1)}}, 1));
  EXPECT_EQ(large.received, std::vector<Frame>{{encoded(reply::RepositoryList{1, {"main"}})}});

  // Sent by a client, so the mask bit is set. No payload follows, and the close shows that the
  // server judges by the announced length.
  const auto over = server.run(exchange(server.port(), {oversized_header(true)}, 1));
  EXPECT_TRUE(over.received.empty());
  EXPECT_EQ(over.close_code, beast::websocket::close_code::too_big);
}

// A server that sends `frames` on the first connection, then reads until the
// client leaves.
net::awaitable<void> send_frames(tcp::acceptor& listener, std::vector<Frame> frames) {
  beast::websocket::stream<beast::tcp_stream> socket(co_await listener.async_accept(net::use_awaitable));
  co_await socket.async_accept(net::use_awaitable);
  for (const auto& frame : frames)
    if (co_await write_frame(socket, frame)) co_return;
  beast::flat_buffer buffer;
  // Keeps the socket open: if the server left after the last frame, the client could end for that
  // reason and not because of the oversized one.
  for (;;) {
    auto [ec, read] = co_await socket.async_read(buffer, kAwait);
    if (ec) co_return;
    buffer.consume(buffer.size());
  }
}

TEST(WsTransport, ReceivesTextAndBinaryFramesSkipsBadOnesAndEndsOnOversized) {
  net::thread_pool pool(2);
  // Port 0 lets the system choose a free port, which is read back for the URL. The listener is
  // used by the coroutine through a reference and has to live until the pool is joined.
  tcp::acceptor listener(pool, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  const auto url = "ws://127.0.0.1:" + std::to_string(listener.local_endpoint().port()) + "/";
  const ServerMessage notice = reply::RefUpdated{"main", "refs/heads/x", std::nullopt, h("x")};
  std::vector<Frame> frames{{encoded(notice)},
                            {encoded(reply::Ok{2}), false},
                            {"not json"},
                            {encoded(reply::Ok{3})},
                            oversized_header(false),
                            {encoded(reply::Ok{4})}};
  auto served = net::co_spawn(pool, send_frames(listener, std::move(frames)), net::use_future);
  auto transport = korvane_test::bounded(net::co_spawn(pool, WsTransport::connect(url), net::use_future));
  ASSERT_TRUE(transport) << transport.error().display();
  const auto next = [&] { return korvane_test::bounded(net::co_spawn(pool, (*transport)->recv(), net::use_future)); };
  using Received = korvane_repo::error::Result<ServerMessage>;
  EXPECT_EQ(next(), Received(notice));
  EXPECT_EQ(next(), Received(reply::Ok{2}));
  EXPECT_EQ(next(), Received(reply::Ok{3}));
  // The undecodable frame was passed over between replies 2 and 3, while the oversized header ends
  // the connection. Reply 4, sent after it, is not delivered.
  EXPECT_EQ(next(), Received(std::unexpected(Error::storage("connection closed"))));
  // Closes the client's end, which is what lets the frame server's read loop finish; waiting for
  // it first would block.
  transport->reset();
  korvane_test::bounded(std::move(served), "the frame server");
  pool.join();
}

// A server that sends one reply on the first connection, then closes with `reason`.
net::awaitable<void> reply_then_close(tcp::acceptor& listener, beast::websocket::close_reason reason) {
  beast::websocket::stream<beast::tcp_stream> socket(co_await listener.async_accept(net::use_awaitable));
  co_await socket.async_accept(net::use_awaitable);
  const Frame reply{encoded(reply::Ok{1})};
  if (co_await write_frame(socket, reply)) co_return;
  (void)co_await socket.async_close(reason, kAwait);
}

// After a server's Close frame, recv returns what was received and then fails
// with the reason the frame gave, if it gave one.
TEST(WsTransport, EndsWithTheReasonOfTheServersCloseFrame) {
  using beast::websocket::close_code;
  // A code by itself, even one that reports an error, leaves the plain text; a reason string is
  // added to it.
  const std::pair<beast::websocket::close_reason, std::string> cases[] = {
      {{close_code::normal}, "connection closed"},
      {{close_code::bad_payload}, "connection closed"},
      {{close_code::policy_error, "too far behind"}, "connection closed by the server: too far behind"},
  };
  for (const auto& [reason, text] : cases) {
    net::thread_pool pool(2);
    tcp::acceptor listener(pool, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    const auto url = "ws://127.0.0.1:" + std::to_string(listener.local_endpoint().port()) + "/";
    auto served = net::co_spawn(pool, reply_then_close(listener, reason), net::use_future);
    auto transport = korvane_test::bounded(net::co_spawn(pool, WsTransport::connect(url), net::use_future));
    ASSERT_TRUE(transport) << transport.error().display();
    const auto next = [&] { return korvane_test::bounded(net::co_spawn(pool, (*transport)->recv(), net::use_future)); };
    using Received = korvane_repo::error::Result<ServerMessage>;
    EXPECT_EQ(next(), Received(reply::Ok{1})) << text;
    EXPECT_EQ(next(), Received(std::unexpected(Error::storage(text)))) << text;
    // Here the server can be awaited before the client's end is dropped: it finishes by itself
    // once the client has answered its Close frame.
    korvane_test::bounded(std::move(served), "the closing server");
    transport->reset();
    pool.join();
  }
}

// ---- TLS ----------------------------------------------------------------------------

std::filesystem::path fresh_dir(const std::string& name) {
  // The process id keeps parallel test runs apart and the random number the calls within one. What
  // an earlier run left under the name is removed; the directory itself is not created here.
  auto dir = std::filesystem::temp_directory_path() /
             ("korvane-" + name + "-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
  std::filesystem::remove_all(dir);
  return dir;
}

struct TlsCase {
  std::string name;
  std::vector<std::string> certificate_names;
  bool trust_the_ca;
  std::string host;
  std::string failure;  // a part of the connect error; empty: connects
  bool trust_hint = false;  // the error says how to trust a private certificate
};

class WsTls : public testing::TestWithParam<TlsCase> {};

TEST_P(WsTls, ClientVerifiesTheServerCertificateAndName) {
  const auto dir = fresh_dir("tls");
  const auto pki = korvane_test::make_test_pki(dir / "server", GetParam().certificate_names);
  // A second authority that did not sign the server's certificate. The client of the untrusted
  // case trusts this one, so it fails on the signature chain and not for want of trusted
  // certificates.
  const auto stranger = korvane_test::make_test_pki(dir / "stranger", {"IP:127.0.0.1"});
  const auto trusted = GetParam().trust_the_ca ? pki.ca_certificate : stranger.ca_certificate;
  // Both variables are set, so that certificates installed on the machine play no part. They have
  // to be in place before the client connects.
  const korvane::testing::ScopedEnv trust({{"SSL_CERT_FILE", trusted.string()}, {"SSL_CERT_DIR", dir.string()}});

  auto tls = websocket::server_tls_context({pki.server_certificate.string(), pki.server_key.string()});
  ASSERT_TRUE(tls) << tls.error().display();
  {
    WsServer server({.tls = *tls});
    auto connected = server.run(WsTransport::connect(server.url("/", GetParam().host)));
    if (GetParam().failure.empty()) {
      ASSERT_TRUE(connected) << connected.error().display();
      client::RemoteStore store(server.executor(), *connected, "main");
      EXPECT_TRUE(server.run(store.set_ref("refs/heads/x", h("x"))));
      EXPECT_EQ(server.run(store.get_ref("refs/heads/x")), korvane_repo::error::Result<std::optional<korvane_xml::hash::ContentHash>>(h("x")));
      expect_both_ends_send_at_once(server.port());
    } else {
      ASSERT_FALSE(connected);
      const std::string message = connected.error().message();
      EXPECT_NE(message.find(GetParam().failure), std::string::npos) << message;
      // Compares two truths, so the hint must be there for an unknown authority and absent for a
      // wrong name, where trusting more certificates would not help.
      EXPECT_EQ(message.ends_with("; set SSL_CERT_FILE to trust a private certificate"), GetParam().trust_hint)
          << message;
    }
    // The same server through a plain ws:// URL: it answers the upgrade request with a TLS alert.
    auto plain = server.run(WsTransport::connect(server.url("/", GetParam().host).replace(0, 3, "ws")));
    ASSERT_FALSE(plain);
    // The alert is not an HTTP answer, so the client sees a broken message and adds the likely
    // cause.
    EXPECT_EQ(plain.error().message(), "partial message; if the server speaks TLS: use wss://");
  }
  std::filesystem::remove_all(dir);
}

// WrongName trusts the right authority, so the name alone is at fault; UntrustedCa has the right
// name and the wrong authority.
INSTANTIATE_TEST_SUITE_P(
    Cases, WsTls,
    testing::Values(TlsCase{"TrustedAddress", {"IP:127.0.0.1"}, true, "127.0.0.1", ""},
                    TlsCase{"TrustedName", {"DNS:localhost", "IP:127.0.0.1"}, true, "localhost", ""},
                    TlsCase{"UntrustedCa", {"IP:127.0.0.1"}, false, "127.0.0.1", "certificate verify failed", true},
                    TlsCase{"WrongName", {"DNS:elsewhere.example"}, true, "127.0.0.1", "certificate verify failed"}),
    [](const auto& info) { return info.param.name; });

TEST(ServerTls, RefusesFilesThatDoNotLoadOrMatch) {
  const auto dir = fresh_dir("tls-files");
  const auto one = korvane_test::make_test_pki(dir / "one", {"IP:127.0.0.1"});
  const auto two = korvane_test::make_test_pki(dir / "two", {"IP:127.0.0.1"});
  struct Case {
    websocket::ServerTls files;
    std::string failure;
  };
  // The first two name a file that does not exist. In the third both files are there, and the
  // refusal is due to a key that belongs to the other certificate.
  const Case cases[] = {
      {{(dir / "absent.pem").string(), one.server_key.string()}, "cannot load TLS certificate chain: "},
      {{one.server_certificate.string(), (dir / "absent.key").string()}, "cannot load TLS private key: "},
      {{one.server_certificate.string(), two.server_key.string()}, "cannot load TLS private key"},
  };
  for (const auto& c : cases) {
    const auto context = websocket::server_tls_context(c.files);
    ASSERT_FALSE(context) << c.failure;
    EXPECT_TRUE(context.error().message().starts_with(c.failure)) << context.error().message();
  }
  std::filesystem::remove_all(dir);
}

// ---- accept loop --------------------------------------------------------------------

// A listener that is bound but not listening fails every accept at once; the
// loop must pause between attempts rather than spin.
TEST(ServeWs, FailingAcceptBacksOff) {
  net::io_context io;
  tcp::acceptor listener(io);
  listener.open(tcp::v4());
  listener.bind(tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  auto server = std::make_shared<server::Server>(std::make_shared<korvane_test::MapProvider>());
  net::cancellation_signal stop;
  // The slot ties the loop to the signal, so that the emit below can stop it; nothing else in the
  // test would end it.
  net::co_spawn(io, websocket::serve_ws(std::move(listener), server, nullptr),
                net::bind_cancellation_slot(stop.slot(), net::detached));
  // The loop runs on this thread: its CPU time alone, not the process's, whose
  // other threads (and a loaded machine under the sanitizers) add noise.
  const auto thread_cpu_seconds = [] {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
  };
  const double before = thread_cpu_seconds();
  // A loop that spins would use close to the whole half second of CPU time. The limit of 0.1 s
  // leaves room for the start and a few attempts.
  io.run_for(std::chrono::milliseconds(500));
  EXPECT_LT(thread_cpu_seconds() - before, 0.1);
  stop.emit(net::cancellation_type::terminal);
  // Returns as soon as no work is left, so five seconds is an upper bound, and stopped() tells
  // whether the loop ended or the time ran out.
  io.run_for(std::chrono::seconds(5));
  EXPECT_TRUE(io.stopped()) << "serve_ws did not end when cancelled";
}

}  // namespace

namespace {

TEST(ServeWs, AnObjectPastTheMessageLimitIsRefusedBeforeSending) {
  WsRig rig;
  auto tx = block_on(rig.store->transaction());
  ASSERT_TRUE(tx);
  const ContentHash hash = h("big");
  // The text alone already has as many bytes as a message may have, so with its envelope it must
  // be over the limit.
  const auto put = block_on((*tx)->put(hash, korvane_repo::object::TextObject{
                                                 std::string(korvane_repo::store::remote::transport::kMaxMessageBytes, 'x')}));
  ASSERT_FALSE(put);
  EXPECT_TRUE(put.error().message().starts_with("object " + hash.to_prefixed() + " is too large to send ("))
      << put.error().message();
  EXPECT_TRUE(put.error().message().ends_with(" bytes, limit 67108864)")) << put.error().message();
  // Nothing was sent: the connection still serves.
  EXPECT_TRUE(block_on(rig.store->set_ref("refs/heads/a", h("a"))));
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
