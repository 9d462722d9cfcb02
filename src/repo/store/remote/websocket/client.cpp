#include "repo/store/remote/websocket/client.hpp"

#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "repo/store/remote/codec.hpp"
#include "repo/store/remote/texts.hpp"
#include "repo/store/remote/websocket/io_thread.hpp"
#include "repo/store/remote/websocket/stream.hpp"
#include "repo/store/remote/websocket/url.hpp"

namespace korvane_repo::store::remote::websocket {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using error::Error;
using detail::Connection;
using detail::kAwait;

namespace detail {

class Inbox {
 public:
  using Receiver = transport::Transport::Receiver;

  std::shared_ptr<Queue<ServerMessage>> queue() const { return queue_; }

  // The reader's: hands `message` to the receiver, or queues it for recv;
  // false once the queue is closed and no receiver takes it.
  bool put(ServerMessage message) {
    std::lock_guard lock(mutex_);
    if (receive_) {
      receive_(std::move(message));
      return true;
    }
    return queue_->push(std::move(message));
  }

  // The reader's, once it has ended, with the reason in the server's Close frame (if any).
  void end(std::string reason) {
    Receiver receive;
    {
      std::lock_guard lock(mutex_);
      reason_ = std::move(reason);
      ended_ = true;
      receive.swap(receive_);
    }
    queue_->close();
    if (receive) receive(std::unexpected(closed()));
  }

  // From now on messages go to `receive`, those queued first.
  void deliver(Receiver receive) {
    std::unique_lock lock(mutex_);
    while (auto message = queue_->try_pop()) receive(std::move(*message));
    if (!ended_) {
      receive_ = std::move(receive);
      return;
    }
    lock.unlock();
    receive(std::unexpected(closed()));
  }

  // "connection closed", or "connection closed by the server: {reason}".
  error::Error closed() const {
    std::string reason;
    {
      std::lock_guard lock(mutex_);
      reason = reason_;
    }
    if (reason.empty()) return Error::storage(std::string(texts::kConnectionClosed));
    return Error::storage(fmt::format(fmt::runtime(texts::kClosedByServer), reason));
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<Queue<ServerMessage>> queue_ = std::make_shared<Queue<ServerMessage>>();
  Receiver receive_;
  std::string reason_;
  bool ended_ = false;
};

// Decodes the texts the reader receives on a thread of its own, in order,
// and hands each message to the inbox: the reader is back at the socket
// while the texts before are decoded. Without a thread to be had, each text
// is decoded as it is pushed.
class Decoding {
 public:
  explicit Decoding(std::shared_ptr<Inbox> inbox) : inbox_(std::move(inbox)) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
    }
  }
  Decoding(const Decoding&) = delete;
  Decoding& operator=(const Decoding&) = delete;
  // What was pushed is handed over before the thread ends.
  ~Decoding() { stop(); }

  // Queues a received text; false once the inbox has refused a message.
  bool push(std::string text) {
    if (!thread_.joinable()) return hand_over(text);
    std::lock_guard lock(mutex_);
    if (refused_) return false;
    texts_.push_back(std::move(text));
    wake_.notify_one();
    return true;
  }

  // Hands over what is queued, then ends the inbox with the server's reason.
  void end(std::string reason) {
    stop();
    inbox_->end(std::move(reason));
  }

 private:
  // Undecodable texts are dropped; false once the inbox refuses a message.
  bool hand_over(std::string_view text) {
    auto message = codec::JsonCodec::decode_server(text);
    return !message || inbox_->put(std::move(*message));
  }

  void run() {
    std::deque<std::string> taken;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !texts_.empty() || stopping_; });
        if (texts_.empty()) return;
        taken.swap(texts_);
      }
      for (const auto& text : taken)
        if (!hand_over(text)) {
          std::lock_guard lock(mutex_);
          refused_ = true;
          break;
        }
      taken.clear();
    }
  }

  void stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      wake_.notify_one();
    }
    thread_.join();
  }

  std::shared_ptr<Inbox> inbox_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> texts_;
  bool refused_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace detail

namespace {

Error storage(std::string text) { return Error::storage(std::move(text)); }

// 16 random bytes in standard Base64.
std::string fresh_websocket_key() {
  std::array<unsigned char, 16> bytes{};
  RAND_bytes(bytes.data(), static_cast<int>(bytes.size()));
  std::array<unsigned char, 25> text{};
  EVP_EncodeBlock(text.data(), bytes.data(), static_cast<int>(bytes.size()));
  return std::string(reinterpret_cast<const char*>(text.data()), 24);
}

UpgradeRequest upgrade_request(const std::string& host, const std::string& target) {
  UpgradeRequest request{http::verb::get, target, 11};
  request.set(http::field::host, host);
  request.set(http::field::connection, "Upgrade");
  request.set(http::field::upgrade, "websocket");
  request.set(http::field::sec_websocket_version, "13");
  request.set(http::field::sec_websocket_key, fresh_websocket_key());
  return request;
}

// A header value must not hold control bytes (they would end or split the header).
Result<void> check_header_values(const UpgradeRequest& request) {
  for (const auto& field : request)
    for (const char c : field.value()) {
      const auto byte = static_cast<unsigned char>(c);
      if ((byte < 32 && c != '\t') || byte == 127)
        return std::unexpected(storage("invalid header value: " + std::string(field.name_string())));
    }
  return {};
}

// Beast builds the upgrade request with its own key (which it checks the
// answer against); this copies the transformed request over it in order,
// keeping Beast's key.
void apply(const UpgradeRequest& wanted, UpgradeRequest& request) {
  const std::string key(request[http::field::sec_websocket_key]);
  http::fields fields;
  for (const auto& field : wanted) {
    if (field.name() == http::field::sec_websocket_key)
      fields.insert(field.name(), key);
    else
      fields.insert(field.name_string(), field.value());
  }
  static_cast<http::fields&>(request) = std::move(fields);
  request.target(wanted.target());
}


template <typename Next>
awaitable<void> write_loop(std::shared_ptr<Connection<Next>> connection, std::shared_ptr<Queue<std::string>> outgoing) {
  auto& socket = connection->socket;
  while (auto first = co_await outgoing->pop()) {
    co_await detail::settle(*outgoing);
    const auto frames = detail::take_run(std::move(*first), *outgoing,
                                         [](std::string frame) { return std::optional(std::move(frame)); });
    if (co_await detail::write_run(*connection, frames)) {
      outgoing->close();
      co_return;
    }
  }
  // Released: tell the server we are done, so that it ends the connection.
  (void)co_await socket.async_close(beast::websocket::close_code::normal, kAwait);
}

template <typename Next>
awaitable<void> read_loop(std::shared_ptr<Connection<Next>> connection, std::shared_ptr<detail::Inbox> incoming) {
  beast::flat_buffer buffer;
  std::string closed_by;
  detail::Decoding decoding(incoming);
  for (;;) {
    auto [ec, read] = co_await connection->socket.async_read(buffer, kAwait);
    if (ec) {
      if (ec == beast::websocket::error::closed) {
        const auto& reason = connection->socket.reason().reason;
        closed_by.assign(reason.data(), reason.size());
      }
      break;
    }
    std::string text(static_cast<const char*>(buffer.data().data()), buffer.size());
    buffer.consume(buffer.size());
    if (!decoding.push(std::move(text))) break;
  }
  decoding.end(std::move(closed_by));
}

std::string declined_text(const boost::system::error_code& ec, const beast::websocket::response_type& response) {
  std::string text = ec.message();
  if (ec == beast::websocket::error::upgrade_declined) {
    text += " (status " + std::to_string(response.result_int());
    if (!response.body().empty()) text += ": " + response.body();
    text += ")";
  }
  return text;
}

// Whether `bytes` begin as a TLS record does: a content type (change cipher
// spec, alert, handshake, application data), then version 3.x.
bool starts_tls_record(std::string_view bytes) {
  if (bytes.size() < 3) return false;
  const auto type = static_cast<unsigned char>(bytes[0]);
  return type >= 20 && type <= 23 && bytes[1] == 3 && static_cast<unsigned char>(bytes[2]) <= 4;
}

// Whether a failed TLS handshake met no TLS server: nothing that TLS speaks
// (a ServerHello, an alert) came back to the ClientHello.
bool met_no_tls(const boost::system::error_code& ec, const SSL* ssl) {
  if (SSL_get_state(ssl) != TLS_ST_CW_CLNT_HELLO) return false;
  return ec.category() != net::error::get_ssl_category() ||
         ERR_GET_REASON(static_cast<unsigned long>(ec.value())) < SSL_AD_REASON_OFFSET;
}

// Whether a failed verification found no trusted root for the server's chain.
bool chains_to_no_trusted_root(long verify_result) {
  switch (verify_result) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
      return true;
    default:
      return false;
  }
}

Result<std::shared_ptr<ssl::context>> client_tls() {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
  boost::system::error_code ec;
  context->set_default_verify_paths(ec);
  if (!ec) context->set_verify_mode(ssl::verify_peer, ec);
  if (ec) return std::unexpected(storage(ec.message()));
  return context;
}

// TLS on a connected TCP stream: the server's certificate must chain to a
// trusted root and name `host`; SNI names it unless it is an address.
awaitable<Result<void>> tls_handshake(detail::TlsStream& stream, const std::string& host) {
  boost::system::error_code ec;
  (void)net::ip::make_address(host, ec);
  const bool is_address = !ec;
  if (!is_address && !SSL_set_tlsext_host_name(stream.native_handle(), host.c_str()))
    co_return std::unexpected(storage("cannot set the TLS server name"));
  stream.set_verify_callback(ssl::host_name_verification(host));
  auto [handshake_ec] = co_await stream.async_handshake(ssl::stream_base::client, kAwait);
  if (handshake_ec) {
    std::string text = handshake_ec.message();
    if (chains_to_no_trusted_root(SSL_get_verify_result(stream.native_handle())))
      text += fmt::format("; {}", texts::kTrustPrivateCertificate);
    else if (met_no_tls(handshake_ec, stream.native_handle()))
      text += fmt::format("; {}", texts::kServerSpeaksNoTls);
    co_return std::unexpected(storage(std::move(text)));
  }
  co_return Result<void>();
}

template <typename Next>
awaitable<Result<std::shared_ptr<WsTransport>>> open(std::shared_ptr<Connection<Next>> connection, const WsUrl& url,
                                                     const std::string& host_header,
                                                     std::optional<UpgradeRequest> request,
                                                     std::chrono::milliseconds connect_timeout) {
  auto& socket = connection->socket;
  net::any_io_executor executor = socket.get_executor();
  // Connecting and TLS are bounded on the TCP stream, the WebSocket handshakes
  // (opening and closing) by the WebSocket stream's own timer.
  beast::get_lowest_layer(socket).expires_after(connect_timeout);
  tcp::resolver resolver(executor);
  auto [resolve_ec, endpoints] = co_await resolver.async_resolve(url.host, url.port, kAwait);
  if (resolve_ec) co_return std::unexpected(storage(resolve_ec.message()));
  auto [connect_ec, endpoint] = co_await beast::get_lowest_layer(socket).async_connect(endpoints, kAwait);
  if (connect_ec) co_return std::unexpected(storage(connect_ec.message()));
  // A message goes out in several writes; none should wait for the server's delayed ACK.
  boost::system::error_code ignored;
  beast::get_lowest_layer(socket).socket().set_option(tcp::no_delay(true), ignored);
  if constexpr (std::is_same_v<Next, detail::TlsStream>) {
    auto secured = co_await tls_handshake(connection->transport(), url.host);
    if (!secured) co_return std::unexpected(secured.error());
  }

  beast::get_lowest_layer(socket).expires_never();
  socket.set_option(beast::websocket::stream_base::timeout{connect_timeout, beast::websocket::stream_base::none(), false});
  if (request)
    socket.set_option(beast::websocket::stream_base::decorator(
        [wanted = std::move(*request)](UpgradeRequest& built) { apply(wanted, built); }));
  beast::websocket::response_type response;
  auto [handshake_ec] = co_await socket.async_handshake(response, host_header, url.target, kAwait);
  if (handshake_ec) {
    std::string text = declined_text(handshake_ec, response);
    // A TLS server answers the upgrade request with a TLS record (an alert).
    if constexpr (std::is_same_v<Next, detail::PlainStream>)
      if (starts_tls_record(socket.next_layer().first_bytes())) text += fmt::format("; {}", texts::kServerSpeaksTls);
    co_return std::unexpected(storage(std::move(text)));
  }

  auto outgoing = std::make_shared<Queue<std::string>>();
  auto incoming = std::make_shared<detail::Inbox>();
  net::co_spawn(executor, write_loop(connection, outgoing), net::detached);
  net::co_spawn(executor, read_loop(connection, incoming), net::detached);
  co_return std::make_shared<WsTransport>(outgoing, incoming);
}

}  // namespace

UpgradeRequest BearerToken::transform(UpgradeRequest request) const {
  request.set(http::field::authorization, "Bearer " + token_);
  return request;
}

awaitable<Result<std::shared_ptr<WsTransport>>> WsTransport::connect(
    std::string url, std::shared_ptr<const WsRequestTransformer> transformer,
    std::chrono::milliseconds connect_timeout) {
  auto parsed = parse_ws_url(url);
  if (!parsed) co_return std::unexpected(parsed.error());
  const std::string host_header = url_host(url);

  std::optional<UpgradeRequest> request;
  if (transformer) {
    request = transformer->transform(upgrade_request(host_header, parsed->target));
    if (auto valid = check_header_values(*request); !valid) co_return std::unexpected(valid.error());
    if (!parsed->secure && request->count(http::field::authorization) != 0 && !is_loopback_host(parsed->host))
      co_return std::unexpected(storage(std::string(texts::kTokenNeedsTls)));
  }

  // The connection lives on a thread of its own, opened there too: what is
  // bound to that thread's io_context must end there, before the thread does.
  // Its tasks keep the thread running.
  auto io = detail::IoThread::start();
  if (!io) co_return std::unexpected(io.error());
  if (!parsed->secure) {
    auto connection = std::make_shared<Connection<detail::PlainStream>>(nullptr, io->executor());
    co_return co_await net::co_spawn(
        io->executor(), open(std::move(connection), *parsed, host_header, std::move(request), connect_timeout),
        net::use_awaitable);
  }
  auto tls = client_tls();
  if (!tls) co_return std::unexpected(tls.error());
  auto connection = std::make_shared<Connection<detail::TlsStream>>(*tls, io->executor(), **tls);
  co_return co_await net::co_spawn(
      io->executor(), open(std::move(connection), *parsed, host_header, std::move(request), connect_timeout),
      net::use_awaitable);
}

WsTransport::~WsTransport() { close(); }

void WsTransport::close() {
  outgoing_->close();
  incoming_->queue()->close();
}

namespace {

// The message's frame; Storage "object {hash} is too large to send (...)"
// (or "message is ...") past the size limit.
Result<std::string> frame_of(const ClientMessage& message) {
  auto bytes = codec::JsonCodec::encode(message);
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->size() > transport::kMaxMessageBytes) {
    const auto* put = std::get_if<request::TxPut>(&message);
    const std::string what = put ? "object " + put->hash.to_prefixed() : std::string("message");
    return std::unexpected(storage(fmt::format(fmt::runtime(texts::kTooLargeToSend), what, bytes->size(),
                                               transport::kMaxMessageBytes)));
  }
  return bytes;
}

}  // namespace

awaitable<Result<void>> WsTransport::send(ClientMessage message) {
  auto bytes = frame_of(message);
  if (!bytes) co_return std::unexpected(bytes.error());
  if (!outgoing_->push(std::move(*bytes))) co_return std::unexpected(incoming_->closed());
  co_return Result<void>();
}

awaitable<Result<void>> WsTransport::send_all(std::vector<ClientMessage> messages) {
  std::vector<std::string> frames;
  frames.reserve(messages.size());
  Result<void> outcome;
  for (const auto& message : messages) {
    auto bytes = frame_of(message);
    if (!bytes) {
      outcome = std::unexpected(bytes.error());
      break;
    }
    frames.push_back(std::move(*bytes));
  }
  if (!frames.empty() && !outgoing_->push_all(std::move(frames))) co_return std::unexpected(incoming_->closed());
  co_return outcome;
}

awaitable<Result<ServerMessage>> WsTransport::recv() {
  // The inbox stays alive for the wait even if the transport is released meanwhile.
  auto inbox = incoming_;
  auto queue = inbox->queue();
  auto message = co_await queue->pop();
  if (!message) co_return std::unexpected(inbox->closed());
  co_return std::move(*message);
}

bool WsTransport::deliver(Receiver receive) {
  incoming_->deliver(std::move(receive));
  return true;
}

}  // namespace korvane_repo::store::remote::websocket
