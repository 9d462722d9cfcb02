// The message carrier of the remote client store, and the shape of a served
// repository.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "repo/model/error.hpp"
#include "repo/query/query_store.hpp"
#include "repo/store/remote/message.hpp"
#include "repo/store/store.hpp"

namespace korvane_repo::store::remote::transport {

// The largest message either end of a connection accepts; a larger one ends
// the connection.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{64} << 20;

// Shared by a store, its dispatcher and its transactions: send and recv may
// run concurrently.
class Transport {
 public:
  virtual ~Transport() = default;
  // Accepts the message for sending (not: the peer received it).
  virtual boost::asio::awaitable<error::Result<void>> send(ClientMessage message) = 0;
  // Accepts the messages for sending in order, as send does each; the first
  // that fails ends it (those before it are sent).
  virtual boost::asio::awaitable<error::Result<void>> send_all(std::vector<ClientMessage> messages) {
    for (auto& message : messages)
      if (auto sent = co_await send(std::move(message)); !sent) co_return sent;
    co_return error::Result<void>();
  }
  // The next message; an error means no further message will arrive.
  virtual boost::asio::awaitable<error::Result<ServerMessage>> recv() = 0;
  // Where a transport that reads on a thread of its own hands what it
  // receives, on that thread: each message in order (those already waiting
  // for recv first), then once the error recv would give at the end.
  using Receiver = std::function<void(error::Result<ServerMessage>)>;
  // True when the transport takes `receive` in place of recv (which must not
  // be used from then on); false when it has no such thread.
  virtual bool deliver(Receiver receive) {
    (void)receive;
    return false;
  }
  // Ends the connection: a waiting recv and every later send and recv fail
  // (messages already received are still returned first). Idempotent.
  virtual void close() = 0;
};

// One served repository: a store seen through its three interfaces, kept
// alive by the handle.
struct Store {
  std::shared_ptr<ObjectStore> objects;
  std::shared_ptr<RefStore> refs;
  std::shared_ptr<query::QueryStore> queries;
};

template <typename S>
Store make_store(std::shared_ptr<S> store) {
  return {store, store, store};
}

}  // namespace korvane_repo::store::remote::transport
