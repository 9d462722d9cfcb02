// The repository server: answers protocol requests from the stores a provider
// hands out, keeps the transactions each connection opens and tells the other
// connections when a ref changes. Transport-independent; shared by every
// connection of an endpoint.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "repo/store/remote/queue.hpp"
#include "repo/store/remote/transport.hpp"

namespace korvane_repo::store::remote::server {

using ConnectionId = std::uint64_t;
using Notifications = std::shared_ptr<Queue<ServerMessage>>;

// Finds served repositories by name; consulted anew for every request.
class RepositoryProvider {
 public:
  virtual ~RepositoryProvider() = default;
  // The store served under `name`, or the error a client is told.
  virtual awaitable<Result<transport::Store>> get(std::string name) = 0;
  virtual awaitable<Result<std::vector<std::string>>> list() = 0;
};

// One open transaction: the repository it was opened on (recorded only), the
// store's transaction and the connection that owns it.
struct TxState {
  std::string repository;
  std::unique_ptr<Transaction> transaction;
  ConnectionId owner = 0;
};

class Server {
 public:
  explicit Server(std::shared_ptr<RepositoryProvider> provider) : provider_(std::move(provider)) {}

  // A new connection id (1 first) and the queue of notifications for it.
  std::pair<ConnectionId, Notifications> register_connection();
  // The replies to one request of `connection`, in order; never fails (a
  // failure is an Error reply). One request per connection at a time.
  awaitable<std::vector<ServerMessage>> handle(ClientMessage message, ConnectionId connection);
  // Stops notifications to the connection and rolls back its transactions.
  awaitable<void> disconnect(ConnectionId connection);
  // Queues RefUpdated for every registered connection but `origin`.
  void broadcast_ref_updated(const std::string& repository, const std::string& name, std::optional<ContentHash> old,
                             std::optional<ContentHash> new_value, ConnectionId origin);

 private:
  std::shared_ptr<RepositoryProvider> provider_;
  AsyncMutex transactions_lock_;
  std::unordered_map<TxId, TxState> transactions_;
  std::mutex connections_lock_;
  std::unordered_map<ConnectionId, Notifications> connections_;
  std::atomic<TxId> next_tx_id_{1};
  std::atomic<ConnectionId> next_connection_id_{1};

  friend struct Handlers;
};

// The Error reply to request `id`, carrying the error's display text.
ServerMessage err(RequestId id, const error::Error& error);

}  // namespace korvane_repo::store::remote::server
