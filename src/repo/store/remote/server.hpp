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
#include "repo/transfer/verify.hpp"
#include "repo/store/remote/transport.hpp"

namespace korvane_repo::store::remote::server {

using ConnectionId = std::uint64_t;
using Notifications = std::shared_ptr<Queue<ServerMessage>>;

// Who is on the other end of a connection: the bearer token it presented, if any.
struct Identity {
  std::optional<std::string> token;
};

// Finds served repositories by name; consulted anew for every request.
class RepositoryProvider {
 public:
  virtual ~RepositoryProvider() = default;
  // The store served under `name`, or the error a client is told.
  virtual awaitable<Result<transport::Store>> get(std::string name) = 0;
  virtual awaitable<Result<std::vector<std::string>>> list() = 0;
  // Whether `who` may reach the repository `name`. A repository it may not
  // reach is, to that connection, a repository that does not exist: not
  // listed, "repository not found", no notifications. Everyone by default.
  virtual bool may_access(const std::string& name, const Identity& who) {
    (void)name;
    (void)who;
    return true;
  }
};

// One open transaction: the repository it was opened on (recorded only), the
// store's transaction, the connection that owns it and the bytes put so far.
struct TxState {
  std::string repository;
  std::unique_ptr<Transaction> transaction;
  ConnectionId owner = 0;
  std::size_t pending_bytes = 0;
};

struct Options {
  // Check every object of a transaction against its hash at commit, and never
  // replace a stored object (verify::VerifyingObjectStore); refuse a ref write
  // with an unsound name or a target the repository lacks (check_ref_write),
  // and a deletion with an unsound name (check_ref_name).
  // Off only for suites that store objects under hashes of their own choosing.
  bool verify_objects = true;
  // Per connection: open transactions, and bytes put in them and not yet
  // committed (an object counts with its JSON form).
  std::size_t max_transactions = 64;
  std::size_t max_pending_bytes = std::size_t{256} << 20;
  // The same bytes over all connections together.
  std::size_t max_total_pending_bytes = std::size_t{512} << 20;
  // Notifications queued for one connection and not yet written; a connection
  // that lets more pile up has fallen behind and is ended (its queue abandoned
  // with the reason).
  std::size_t max_queued_notifications = 4096;
  // Texts of elements that passed a connection's checks, kept for its later
  // checks in the same repository and, once it is gone, for the next
  // connection's there: at most these bytes over all connections.
  std::size_t max_kept_text_bytes = std::size_t{64} << 20;
};

// The least max_pending_bytes that lets every push through: a push commits
// its objects in batches, putting one while the one before commits, and a
// batch counts here at most what one message holds (objects of up to
// sync::kBatchBytes with their overhead, or one object alone).
inline constexpr std::size_t kMinPendingBytes = 2 * transport::kMaxMessageBytes;

// Where the replies to one request go, in order.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  // Takes the next reply; may wait while earlier ones are still to be
  // written. False once they are no longer wanted (the connection has gone):
  // the request's handler then stops.
  virtual awaitable<bool> put(ServerMessage reply) = 0;
};

class Server {
 public:
  explicit Server(std::shared_ptr<RepositoryProvider> provider, Options options = {})
      : provider_(std::move(provider)),
        options_(options),
        parked_texts_(std::make_shared<verify::ParkedTexts>()),
        text_room_(std::make_shared<verify::TextRoom>(options.max_kept_text_bytes,
                                                      [parked = std::weak_ptr(parked_texts_)] {
                                                        const auto texts = parked.lock();
                                                        return texts && texts->give_up_oldest();
                                                      })) {}

  // A new connection id (1 first) and the queue of notifications for it.
  std::pair<ConnectionId, Notifications> register_connection(Identity who = {});
  // The replies to one request of `connection`, in order; never fails (a
  // failure is an Error reply). One request per connection at a time, but for
  // puts into another transaction while a commit runs.
  awaitable<std::vector<ServerMessage>> handle(ClientMessage message, ConnectionId connection);
  // The same replies, each handed to `sink` as it is made: a Subtree's items
  // while the walk goes on, which ends early when the sink refuses one.
  awaitable<void> handle(ClientMessage message, ConnectionId connection, ReplySink& sink);
  // Stops notifications to the connection and rolls back its transactions.
  awaitable<void> disconnect(ConnectionId connection);
  // Queues RefUpdated for every registered connection but `origin` that may
  // reach `repository`.
  void broadcast_ref_updated(const std::string& repository, const std::string& name, std::optional<ContentHash> old,
                             std::optional<ContentHash> new_value, ConnectionId origin);

 private:
  bool is_connected(ConnectionId connection);
  // Removes transaction `id` from the table (locked) and its bytes from the total.
  std::unordered_map<TxId, TxState>::node_type take(TxId id);
  Identity identity(ConnectionId connection);
  // The texts kept for the connection's checks in `repository` (at first the
  // ones a connection gone left there); null once it is gone.
  std::shared_ptr<verify::KeptTexts> kept_texts(ConnectionId connection, const std::string& repository);

  std::shared_ptr<RepositoryProvider> provider_;
  Options options_;
  AsyncMutex transactions_lock_;
  std::unordered_map<TxId, TxState> transactions_;
  std::size_t pending_bytes_ = 0;  // of every open transaction; under transactions_lock_
  std::shared_ptr<verify::ParkedTexts> parked_texts_;  // of connections gone, by repository
  std::shared_ptr<verify::TextRoom> text_room_;
  struct Peer {
    Notifications notifications;
    Identity who;
    std::unordered_map<std::string, std::shared_ptr<verify::KeptTexts>> texts;  // by repository
  };
  std::mutex connections_lock_;
  std::unordered_map<ConnectionId, Peer> connections_;
  std::atomic<TxId> next_tx_id_{1};
  std::atomic<ConnectionId> next_connection_id_{1};

  friend struct Handlers;
};

// The Error reply to request `id`, carrying the error's display text cut to
// kMaxErrorText bytes (a text that echoes a long input is not sent back whole).
ServerMessage err(RequestId id, const error::Error& error);
inline constexpr std::size_t kMaxErrorText = 300;

}  // namespace korvane_repo::store::remote::server
