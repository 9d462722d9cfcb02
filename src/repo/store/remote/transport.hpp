// The message carrier of the remote client store, and the shape of a served
// repository.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "repo/error.hpp"
#include "repo/store/remote/message.hpp"
#include "repo/store/store.hpp"

namespace korvane_repo::store::remote::transport {

// Shared by a store, its dispatcher and its transactions: send and recv may
// run concurrently.
class Transport {
 public:
  virtual ~Transport() = default;
  // Accepts the message for sending (not: the peer received it).
  virtual boost::asio::awaitable<error::Result<void>> send(ClientMessage message) = 0;
  // The next message; an error means no further message will arrive.
  virtual boost::asio::awaitable<error::Result<ServerMessage>> recv() = 0;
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
