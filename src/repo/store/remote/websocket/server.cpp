#include "repo/store/remote/websocket/server.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <fmt/format.h>

#include "repo/store/remote/codec.hpp"
#include "repo/store/remote/texts.hpp"
#include "repo/store/remote/websocket/io_thread.hpp"
#include "repo/store/remote/websocket/open.hpp"
#include "repo/store/remote/websocket/pending.hpp"
#include "repo/store/remote/websocket/stream.hpp"

namespace korvane_repo::store::remote::websocket {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using detail::Connection;
using detail::kAwait;
using detail::PendingHandshakes;
using tcp = net::ip::tcp;

namespace {

constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// The request line and headers of an upgrade request, as HTTP parsing bounds them.
constexpr std::size_t kMaxRequestHead = 8192;

using Clock = std::chrono::steady_clock;

// One connection with its deadline: a watchdog closes the socket once the
// deadline passes, and every sign of life (a frame read, a write done) moves
// it. Used on the connection's strand only.
template <typename Next>
struct Session {
  Session(std::shared_ptr<Connection<Next>> c, const WsLimits& l)
      : connection(std::move(c)), limits(l), timer(connection->socket.get_executor()),
        deadline(Clock::now() + limits.handshake_timeout) {}

  void alive() { deadline = Clock::now() + limits.idle_timeout; }
  void close_socket() {
    beast::error_code ignored;
    beast::get_lowest_layer(connection->socket).socket().close(ignored);
  }
  void end() {
    ended = true;
    timer.cancel();
  }
  // Has the writer close the connection once it has written what is queued.
  void close_when_written(beast::websocket::close_reason reason) { last_words = std::move(reason); }
  // Sends a Close frame, once: the reader and the writer may both want to.
  awaitable<void> close(beast::websocket::close_reason reason) {
    if (std::exchange(closing, true)) co_return;
    (void)co_await connection->socket.async_close(reason, kAwait);
  }

  std::shared_ptr<Connection<Next>> connection;
  WsLimits limits;
  net::steady_timer timer;
  Clock::time_point deadline;
  bool ended = false;
  bool closing = false;
  std::optional<beast::websocket::close_reason> last_words;
};

template <typename Next>
awaitable<void> watchdog(std::shared_ptr<Session<Next>> session) {
  while (!session->ended) {
    session->timer.expires_at(session->deadline);
    (void)co_await session->timer.async_wait(kAwait);
    if (session->ended) co_return;
    if (Clock::now() >= session->deadline) {
      session->close_socket();
      co_return;
    }
  }
}

// The message's frame; a reply past the size limit (which the client would
// refuse, ending the connection) becomes an Error reply saying so.
std::optional<std::string> encode_within_limit(const ServerMessage& message) {
  auto bytes = codec::JsonCodec::encode(message);
  if (!bytes) return std::nullopt;
  if (bytes->size() <= transport::kMaxMessageBytes) return std::move(*bytes);
  const auto id = message_id(message);
  if (!id) return std::nullopt;
  const std::string text =
      fmt::format(fmt::runtime(texts::kTooLargeToSend), "reply", bytes->size(), transport::kMaxMessageBytes);
  auto refusal = codec::JsonCodec::encode(ServerMessage(reply::Error{*id, text}));
  return refusal ? std::optional<std::string>(std::move(*refusal)) : std::nullopt;
}

// Writes the connection's messages (replies and notifications share one
// queue; those queued together leave together) until the queue closes or a
// write fails; then ends the connection,
// telling the client why when the server abandoned its queue.
template <typename Next>
awaitable<void> write_loop(std::shared_ptr<Session<Next>> session, server::Notifications outgoing) {
  bool failed = false;
  while (!failed) {
    auto first = co_await outgoing->pop();
    if (!first) break;
    co_await detail::settle(*outgoing);
    const auto frames = detail::take_run(std::move(*first), *outgoing,
                                         [](const ServerMessage& message) { return encode_within_limit(message); });
    if ((failed = static_cast<bool>(co_await detail::write_run(*session->connection, frames)))) break;
    session->alive();
  }
  if (auto why = outgoing->abandoned(); why && !failed)
    co_await session->close({beast::websocket::close_code::policy_error, *why});
  else if (session->last_words && !failed)
    co_await session->close(*session->last_words);
  outgoing->close();
  session->close_socket();
  if (session->last_words) session->end();
}

// Whether a TLS handshake failed on a plain HTTP request: a ws:// client.
bool met_plain_http(const beast::error_code& ec) {
  return ec.category() == net::error::get_ssl_category() &&
         ERR_GET_REASON(static_cast<unsigned long>(ec.value())) == SSL_R_HTTP_REQUEST;
}

// Answers a plain HTTP request in TLS's own terms, as OpenSSL does not: a
// fatal unexpected_message alert, which the client can tell for TLS. Then
// waits for the client to hang up (the deadline bounds it), so that the
// request's unread rest does not turn the close into a reset that loses the alert.
awaitable<void> refuse_plain_http(beast::tcp_stream& stream) {
  static constexpr std::array<unsigned char, 7> kAlert{0x15, 0x03, 0x01, 0x00, 0x02, 0x02, 0x0a};
  auto [write_ec, written] = co_await net::async_write(stream, net::buffer(kAlert), kAwait);
  if (write_ec) co_return;
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  std::array<char, 512> rest{};
  for (;;) {
    auto [read_ec, read] = co_await stream.async_read_some(net::buffer(rest), kAwait);
    if (read_ec) co_return;
  }
}

// An upgrade request to accept, with the bearer token it carries.
struct Upgrade {
  http::request<http::string_body> request;
  std::optional<std::string> token;
};

// Reads the upgrade request, or answers a refused request with 401. The request
// to accept, or nothing when the connection is not to be opened. Its head is
// kept as sent for the token check (parsing trims the header values).
template <typename Next>
awaitable<std::optional<Upgrade>> read_upgrade(Connection<Next>& connection, const WsRequestValidator* validator) {
  auto& socket = connection.socket;
  std::string bytes;
  auto [head_ec, head_size] = co_await net::async_read_until(
      socket.next_layer(), net::dynamic_buffer(bytes, kMaxRequestHead), "\r\n\r\n", kAwait);
  if (head_ec) co_return std::nullopt;
  beast::flat_buffer buffer;
  buffer.commit(net::buffer_copy(buffer.prepare(bytes.size()), net::buffer(bytes)));
  http::request<http::string_body> request;
  auto [read_ec, read] = co_await http::async_read(socket.next_layer(), buffer, request, kAwait);
  if (read_ec) co_return std::nullopt;
  const UpgradeHeaders headers{request, raw_field(std::string_view(bytes).substr(0, head_size), "Authorization")};
  if (validator && beast::websocket::is_upgrade(request)) {
    if (auto refusal = reject_connection(*validator, headers)) {
      (void)co_await http::async_write(socket.next_layer(), *refusal, kAwait);
      co_return std::nullopt;
    }
  }
  auto token = bearer_token(headers);
  co_return Upgrade{std::move(request), std::move(token)};
}

// Queues a request's replies for the writer; once more than `most` wait to
// be written, the handler waits until the writer has taken half of them: a
// long stream is then woken once per run of replies, not once per reply
// written. Refuses once the queue has closed.
class QueueSink final : public server::ReplySink {
 public:
  QueueSink(server::Notifications outgoing, std::size_t most) : outgoing_(std::move(outgoing)), most_(most) {}
  awaitable<bool> put(ServerMessage reply) override {
    if (!outgoing_->push(std::move(reply))) co_return false;
    if (outgoing_->size() > most_) co_await outgoing_->drained(most_ / 2);
    co_return !outgoing_->is_closed();
  }

 private:
  server::Notifications outgoing_;
  std::size_t most_;
};

// Requests that may take long (checks, writes, walks of a whole tree).
bool is_slow(const ClientMessage& request) {
  return std::holds_alternative<request::TxCommit>(request) || std::holds_alternative<request::SetRef>(request) ||
         std::holds_alternative<request::CasRef>(request) || std::holds_alternative<request::Subtree>(request) ||
         std::holds_alternative<request::GetByInclusiveHash>(request);
}

// Answers one request, its replies queued for the writer.
awaitable<void> answer(server::Server& server, ClientMessage request, server::ConnectionId id,
                       server::Notifications outgoing, std::size_t most) {
  QueueSink sink(std::move(outgoing), most);
  co_await server.handle(std::move(request), id, sink);
}

// A commit that runs while its connection goes on reading. Only puts into
// another transaction, which nothing sees before that one commits, are
// answered beside it; any other request waits for it to end, so that
// requests take effect in the order they came.
class RunningCommit {
 public:
  RunningCommit(const net::any_io_executor& worker, awaitable<void> task, TxId tx) : tx_(tx) {
    net::co_spawn(worker, std::move(task), [ended = ended_](std::exception_ptr failure) {
      ended->push(std::move(failure));
      ended->close();
    });
  }

  bool runs_beside(const ClientMessage& request) const {
    const auto* put = std::get_if<request::TxPut>(&request);
    return put && put->tx_id != tx_;
  }

  // Waits for the commit to end; rethrows what it threw.
  awaitable<void> end() {
    if (auto failure = co_await ended_->pop(); failure && *failure) std::rethrow_exception(*failure);
  }

 private:
  TxId tx_;
  std::shared_ptr<Queue<std::exception_ptr>> ended_ = std::make_shared<Queue<std::exception_ptr>>();
};

// The read loop of one open connection: each request's replies are queued
// before the next frame is read, and no frame is read while too many replies
// wait to be written. A slow request runs on `worker`, so that the other
// connections of this connection's thread go on meanwhile; a commit runs
// there while this connection's puts into its next transaction are read.
template <typename Next>
awaitable<void> serve_requests(Session<Next>& session, server::Server& server, server::ConnectionId id,
                               const server::Notifications& outgoing, const net::any_io_executor& worker) {
  auto& socket = session.connection->socket;
  const std::size_t most = session.limits.max_queued_replies;
  beast::flat_buffer frame;
  std::optional<RunningCommit> commit;
  for (;;) {
    co_await outgoing->drained(most);
    if (outgoing->is_closed()) break;
    auto [ec, read] = co_await socket.async_read(frame, kAwait);
    if (ec) break;
    session.alive();
    const std::string_view bytes(static_cast<const char*>(frame.data().data()), frame.size());
    auto request = codec::JsonCodec::decode_client(bytes);
    if (!request) {
      const auto request_id = codec::JsonCodec::request_id(bytes);
      frame.consume(frame.size());
      if (!request_id) {
        // The replies to the requests before it still go.
        session.close_when_written(beast::websocket::close_code::bad_payload);
        break;
      }
      outgoing->push(server::err(*request_id, request.error()));
      continue;
    }
    frame.consume(frame.size());
    if (commit && !commit->runs_beside(*request)) {
      co_await commit->end();
      commit.reset();
    }
    if (const auto* committing = std::get_if<request::TxCommit>(&*request)) {
      const TxId tx = committing->tx_id;
      commit.emplace(worker, answer(server, std::move(*request), id, outgoing, most), tx);
    } else if (is_slow(*request)) {
      co_await net::co_spawn(worker, answer(server, std::move(*request), id, outgoing, most), net::use_awaitable);
    } else {
      co_await answer(server, std::move(*request), id, outgoing, most);
    }
  }
  if (commit) co_await commit->end();
}

// What every connection of one endpoint shares.
struct Endpoint {
  std::shared_ptr<server::Server> server;
  std::shared_ptr<const WsRequestValidator> validator;
  WsLimits limits;
  net::any_io_executor worker;  // where slow requests run
  std::shared_ptr<detail::OpenConnections> open;
};

// Closes the connection's socket on its own thread, if the connection is
// still there and, with `only_unfinished`, has not finished its handshake by then.
template <typename Next>
std::function<void()> closer(const std::shared_ptr<Connection<Next>>& connection, bool only_unfinished) {
  return [weak = std::weak_ptr(connection), home = connection->socket.get_executor(), only_unfinished] {
    net::post(home, [weak, only_unfinished] {
      const auto live = weak.lock();
      if (!live || (only_unfinished && live->socket.is_open())) return;
      beast::error_code ignored;
      beast::get_lowest_layer(live->socket).socket().close(ignored);
    });
  };
}

template <typename Next>
awaitable<void> serve_open(std::shared_ptr<Connection<Next>> connection, Endpoint endpoint,
                           PendingHandshakes::Slot pending) {
  auto& server = endpoint.server;
  const auto& limits = endpoint.limits;
  auto session = std::make_shared<Session<Next>>(std::move(connection), limits);
  net::co_spawn(session->timer.get_executor(), watchdog(session), net::detached);
  // A writer that is to close the connection itself ends the session when it has.
  struct EndSession {
    Session<Next>& session;
    ~EndSession() {
      if (!session.last_words) session.end();
    }
  } end_session{*session};
  auto& socket = session->connection->socket;
  // Bounds the closing handshake too; the watchdog bounds everything else.
  socket.set_option(beast::websocket::stream_base::timeout{limits.handshake_timeout,
                                                           beast::websocket::stream_base::none(), false});
  if constexpr (std::is_same_v<Next, detail::TlsStream>) {
    auto [ec] = co_await session->connection->transport().async_handshake(detail::ssl::stream_base::server, kAwait);
    if (ec) {
      if (met_plain_http(ec)) co_await refuse_plain_http(beast::get_lowest_layer(socket));
      co_return;
    }
  }
  auto upgrade = co_await read_upgrade(*session->connection, endpoint.validator.get());
  if (!upgrade) co_return;
  // Registered before the handshake completes: a client whose handshake has
  // completed is told of every ref change made after it.
  auto [id, outgoing] = server->register_connection(server::Identity{std::move(upgrade->token)});
  auto [accept_ec] = co_await socket.async_accept(upgrade->request, kAwait);
  pending.release();
  if (accept_ec) {
    outgoing->close();
    co_await server->disconnect(id);
    co_return;
  }
  session->alive();
  net::co_spawn(socket.get_executor(), write_loop(session, outgoing), net::detached);
  co_await serve_requests(*session, *server, id, outgoing, endpoint.worker);
  // Stop the writer: what it has not written yet is dropped, unless it is to
  // close the connection itself (its queue abandoned, or a request it could
  // not answer): it then writes what is queued, sends the Close frame and ends the socket.
  outgoing->close();
  if (!outgoing->abandoned() && !session->last_words) session->close_socket();
  co_await server->disconnect(id);
}

// Serves one connection, counted among the open ones until nothing of it is
// left: its task holds the endpoint's executor, which may end once none is open.
template <typename Next>
awaitable<void> serve_connection(std::shared_ptr<Connection<Next>> connection, Endpoint endpoint,
                                 PendingHandshakes::Slot pending) {
  const std::shared_ptr<detail::OpenConnections> open = endpoint.open;
  struct Leave {
    detail::OpenConnections& open;
    std::uint64_t key;
    ~Leave() { open.leave(key); }
  } leave{*open, open->enter(closer(connection, false))};
  // Moved from, the arguments hold nothing once the connection's own task has ended.
  co_await serve_open(std::move(connection), std::move(endpoint), std::move(pending));
}

// Serves `connection` as a task of its own, on its thread, once it has a
// place among the unfinished handshakes; closes it otherwise.
template <typename Next>
void start(std::shared_ptr<Connection<Next>> connection, const net::ip::address& peer, PendingHandshakes& pending,
           const Endpoint& endpoint) {
  auto slot = pending.admit(peer, closer(connection, true));
  if (!slot) return;
  const auto home = connection->socket.get_executor();
  net::co_spawn(home, serve_connection(std::move(connection), endpoint, std::move(*slot)), net::detached);
}

// Threads for the connections, one io_context each; none when no thread can
// be started (connections then run on strands of the endpoint's executor).
std::vector<detail::IoThread> connection_threads() {
  std::vector<detail::IoThread> threads;
  const unsigned count = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < count; ++i) {
    auto thread = detail::IoThread::start();
    if (!thread) break;
    threads.push_back(std::move(*thread));
  }
  return threads;
}

}  // namespace

Result<std::shared_ptr<net::ssl::context>> server_tls_context(const ServerTls& files) {
  auto context = std::make_shared<net::ssl::context>(net::ssl::context::tls_server);
  SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
  const auto failed = [](std::string_view what, const std::string& why) {
    return std::unexpected(error::Error::storage("cannot load TLS " + std::string(what) + ": " + why));
  };
  beast::error_code ec;
  context->use_certificate_chain_file(files.certificate_chain_file, ec);
  if (ec) return failed("certificate chain", ec.message());
  context->use_private_key_file(files.private_key_file, net::ssl::context::pem, ec);
  if (ec) return failed("private key", ec.message());
  if (SSL_CTX_check_private_key(context->native_handle()) != 1)
    return failed("private key", "it does not match the certificate");
  return context;
}

awaitable<void> serve_ws(tcp::acceptor listener, std::shared_ptr<server::Server> server,
                         std::shared_ptr<const WsRequestValidator> validator, std::shared_ptr<net::ssl::context> tls,
                         WsLimits limits) {
  co_await net::this_coro::throw_if_cancelled(false);
  const auto executor = co_await net::this_coro::executor;
  const auto state = co_await net::this_coro::cancellation_state;
  const auto cancelled = [&state] { return state.cancelled() != net::cancellation_type::none; };
  const auto pending =
      std::make_shared<PendingHandshakes>(limits.max_pending_handshakes, limits.max_pending_handshakes_per_address);
  const Endpoint endpoint{std::move(server), std::move(validator), limits, executor,
                          std::make_shared<detail::OpenConnections>()};
  // Each connection lives on one thread, handed out in turn.
  const std::vector<detail::IoThread> threads = connection_threads();
  std::size_t turn = 0;
  const auto next_home = [&]() -> net::any_io_executor {
    if (threads.empty()) return net::make_strand(executor);
    return threads[turn++ % threads.size()].executor();
  };
  for (;;) {
    auto [ec, socket] = co_await listener.async_accept(next_home(), kAwait);
    if (cancelled()) break;
    if (ec) {
      // A failing accept (say, out of descriptors) would otherwise spin.
      net::steady_timer pause(executor, kAcceptPause);
      (void)co_await pause.async_wait(kAwait);
      if (cancelled()) break;
      continue;
    }
    // Over its address's cap, the connection is closed before anything is read from it.
    const auto peer = socket.remote_endpoint(ec);
    if (ec) continue;
    // Replies go out in several writes; none should wait for the client's delayed ACK.
    socket.set_option(tcp::no_delay(true), ec);
    if (tls)
      start(std::make_shared<Connection<detail::TlsStream>>(tls, std::move(socket), *tls), peer.address(), *pending,
            endpoint);
    else
      start(std::make_shared<Connection<detail::PlainStream>>(nullptr, std::move(socket)), peer.address(), *pending,
            endpoint);
  }
  // The connections end with the endpoint; their threads once they have.
  co_await net::this_coro::reset_cancellation_state();
  co_await endpoint.open->close_all();
}

}  // namespace korvane_repo::store::remote::websocket
