/*
 * Answers protocol requests against the repositories of a provider. Each message is dispatched by
 * its type to a handler, which finds the repository, runs the store call and turns the result or
 * error into replies for a sink. Open transactions share one table under transactions_lock_, which
 * tasks may hold across co_await; connections_lock_ is a plain mutex and is released before any
 * suspension. A connection has to be registered before its requests carry its identity, and
 * disconnecting it rolls back the transactions it has in the table.
 */
#include "repo/store/remote/server.hpp"

#include <fmt/format.h>

#include "repo/store/remote/ref_write.hpp"
#include "repo/store/remote/texts.hpp"
#include "repo/transfer/sync.hpp"
#include "repo/transfer/verify.hpp"

namespace korvane_repo::store::remote::server {

using error::Error;
using Replies = std::vector<ServerMessage>;

// Caps the text at kMaxErrorText bytes plus three dots. While the byte at the cut is a
// continuation byte (10xxxxxx) the cut moves back, so a three-byte character that starts one byte
// before the limit is dropped whole.
ServerMessage err(RequestId id, const Error& error) {
  std::string text = error.display();
  if (text.size() > kMaxErrorText) {
    std::size_t cut = kMaxErrorText;
    // Not inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    text += "...";
  }
  return reply::Error{id, std::move(text)};
}

namespace {

// Holds an AsyncMutex from lock() until destruction.
class AsyncLock {
 public:
  // Takes nothing yet: a constructor cannot co_await, so the caller must also await lock().
  explicit AsyncLock(AsyncMutex& mutex) : mutex_(mutex) {}
  AsyncLock(const AsyncLock&) = delete;
  AsyncLock& operator=(const AsyncLock&) = delete;
  awaitable<void> lock() {
    co_await mutex_.lock();
    held_ = true;
  }
  ~AsyncLock() {
    // Without this test, a lock that was never acquired would push a second token into the mutex
    // and let two tasks in at once.
    if (held_) mutex_.unlock();
  }

 private:
  AsyncMutex& mutex_;
  bool held_ = false;
};

// What a put counts with besides its object's JSON form: the hash and framing.
constexpr std::size_t kPutOverhead = 128;

// A batch of a push's smallest objects (an empty text), each counted with
// its overhead, counts no more than one message: kMinPendingBytes holds.
constexpr std::size_t kSmallestObject = std::string_view(R"({"Text":{"content":""}})").size();
// The empty text is 23 bytes of JSON and so counts as 151. The division gives how many such
// objects fit into one batch, and the product what they count together.
static_assert(sync::kBatchBytes / kSmallestObject * (kSmallestObject + kPutOverhead) <= transport::kMaxMessageBytes);

ServerMessage tx_not_found(RequestId id, TxId tx_id) {
  return reply::Error{id, fmt::format(fmt::runtime(texts::kTransactionNotFound), tx_id)};
}

// The reply for a store result: `make(value)` on success, Error otherwise.
template <typename T, typename Make>
ServerMessage reply_for(RequestId id, Result<T>&& result, Make make) {
  if (!result) return err(id, result.error());
  // A void result has no value to move out, so make is called without arguments.
  if constexpr (std::is_void_v<T>)
    return make();
  else
    return make(std::move(*result));
}

}  // namespace

// Lives in the frame of Server::handle until the handler has finished, which is what lets the
// lambdas below capture this and the sink by reference.
struct Handlers {
  Server& server;
  ConnectionId connection;
  ReplySink* sink;  // where a handler that streams puts its replies before those it returns

  // Looks the repository up and runs `work(store)`, or answers the lookup's
  // error; a repository the connection may not reach is not found.
  template <typename Request, typename Work>
  awaitable<Replies> with_store(Request request, Work work) {
    std::string repository = request.repo;
    // Requests that name a repository are checked here, before the provider looks it up. The Tx
    // requests do not pass through; they are bound to the connection that owns the transaction.
    if (!server.provider_->may_access(repository, server.identity(connection)))
      co_return Replies{err(request.id, Error::storage(fmt::format(fmt::runtime(texts::kRepositoryNotFound), repository)))};
    auto store = co_await server.provider_->get(std::move(repository));
    if (!store) co_return Replies{err(request.id, store.error())};
    co_return co_await work(*store);
  }

  awaitable<Replies> operator()(request::ListRepositories r) {
    auto names = co_await server.provider_->list();
    // A failed listing skips the filter and becomes an Error in reply_for.
    if (names) {
      const Identity who = server.identity(connection);
      std::erase_if(*names, [&](const std::string& name) { return !server.provider_->may_access(name, who); });
    }
    co_return Replies{reply_for(r.id, std::move(names), [&](auto v) { return reply::RepositoryList{r.id, std::move(v)}; })};
  }

  awaitable<Replies> operator()(request::Get r) {
    // The lambda copies r because this function is no coroutine: its parameter is gone before the
    // returned awaitable runs. with_store keeps the lambda, and so the copy, in its own frame.
    return with_store(r, [r](transport::Store store) -> awaitable<Replies> {
      auto found = co_await store.objects->get(r.hash);
      co_return Replies{reply_for(r.id, std::move(found), [&](auto v) { return reply::Object{r.id, std::move(v)}; })};
    });
  }

  awaitable<Replies> operator()(request::Contains r) {
    return with_store(r, [r](transport::Store store) -> awaitable<Replies> {
      auto found = co_await store.objects->contains(r.hash);
      co_return Replies{reply_for(r.id, std::move(found), [&](bool v) { return reply::Contains{r.id, v}; })};
    });
  }

  awaitable<Replies> operator()(request::GetByInclusiveHash r) {
    return with_store(r, [r](transport::Store store) -> awaitable<Replies> {
      auto found = co_await store.objects->get_by_inclusive_hash(r.inclusive_hash);
      co_return Replies{
          reply_for(r.id, std::move(found), [&](auto v) { return reply::ObjectWithHash{r.id, std::move(v)}; })};
    });
  }

  // Items go to the sink as the walk finds them; the walk stops when the sink refuses one.
  awaitable<Replies> operator()(request::Subtree r) {
    return with_store(r, [r, &sink = *sink](transport::Store store) -> awaitable<Replies> {
      auto stream = store.objects->subtree(r.root);
      // An empty optional ends the walk, while an error inside the item means it failed. Items
      // already put stay sent, so the receiver must take the Error as the end of the series.
      while (auto item = co_await stream->next()) {
        if (!*item) co_return Replies{err(r.id, item->error())};
        // Built before the co_await: a temporary inside it miscompiles.
        ServerMessage found = reply::SubtreeItem{r.id, (*item)->first, std::move((*item)->second)};
        if (!co_await sink.put(std::move(found))) co_return Replies{};
      }
      co_return Replies{reply::SubtreeEnd{r.id}};
    });
  }

  awaitable<Replies> operator()(request::GetRef r) {
    return with_store(r, [r](transport::Store store) -> awaitable<Replies> {
      auto found = co_await store.refs->get_ref(r.name);
      co_return Replies{reply_for(r.id, std::move(found), [&](auto v) { return reply::Ref{r.id, v}; })};
    });
  }

  // Reads the old value (a failed read counts as absent), writes, and on a
  // write that took effect tells the other connections.
  template <typename Request, typename Write>
  awaitable<Replies> ref_write(const Request& r, Write write) {
    return with_store(r, [this, r, write](transport::Store store) -> awaitable<Replies> {
      // Read first because the write replaces it. The value serves only the notification, so a
      // failed read does not stop the write.
      auto before = co_await store.refs->get_ref(r.name);
      const std::optional<ContentHash> old = before ? *before : std::nullopt;
      auto [reply, new_value, changed] = co_await write(store);
      // Passes this connection as the origin, which leaves it out of the broadcast; it learns the
      // outcome from its reply.
      if (changed) server.broadcast_ref_updated(r.repo, r.name, old, new_value, connection);
      co_return Replies{std::move(reply)};
    });
  }

  // Ref writes (and deletions, by name) are checked where objects are.
  awaitable<Result<void>> sound_ref_write(const transport::Store& store, const std::string& name, ContentHash target) {
    // With verify_objects off the store gets the write as it came, with neither name nor target
    // checked.
    if (!server.options_.verify_objects) co_return Result<void>();
    co_return co_await check_ref_write(*store.objects, name, target);
  }

  // What a write lambda hands back to ref_write. changed starts false, so error paths that fill in
  // only the reply notify no one.
  struct Written {
    ServerMessage reply;
    std::optional<ContentHash> new_value;
    bool changed = false;
  };

  awaitable<Replies> operator()(request::SetRef r) {
    return ref_write(r, [this, r](transport::Store store) -> awaitable<Written> {
      if (auto sound = co_await sound_ref_write(store, r.name, r.hash); !sound) co_return Written{err(r.id, sound.error())};
      auto done = co_await store.refs->set_ref(r.name, r.hash);
      if (!done) co_return Written{err(r.id, done.error())};
      co_return Written{reply::RefSet{r.id}, r.hash, true};
    });
  }

  awaitable<Replies> operator()(request::DeleteRef r) {
    return ref_write(r, [this, r](transport::Store store) -> awaitable<Written> {
      // A deletion has no target to look up, so the name check is all that applies.
      if (server.options_.verify_objects)
        if (auto sound = check_ref_name(r.name); !sound) co_return Written{err(r.id, sound.error())};
      auto done = co_await store.refs->delete_ref(r.name);
      if (!done) co_return Written{err(r.id, done.error())};
      co_return Written{reply::RefDeleted{r.id}, std::nullopt, true};
    });
  }

  awaitable<Replies> operator()(request::CasRef r) {
    return ref_write(r, [this, r](transport::Store store) -> awaitable<Written> {
      if (auto sound = co_await sound_ref_write(store, r.name, r.new_); !sound) co_return Written{err(r.id, sound.error())};
      auto swapped = co_await store.refs->cas_ref(r.name, r.expected, r.new_);
      if (!swapped) co_return Written{err(r.id, swapped.error())};
      // The swap result fills the reply and also decides whether others are notified: a swap that
      // did not happen changed nothing.
      co_return Written{reply::CasResult{r.id, *swapped}, r.new_, *swapped};
    });
  }

  awaitable<Replies> operator()(request::ListRefs r) {
    return with_store(r, [r](transport::Store store) -> awaitable<Replies> {
      auto refs = co_await store.refs->list_refs(r.prefix);
      co_return Replies{reply_for(r.id, std::move(refs), [&](auto v) { return reply::RefList{r.id, std::move(v)}; })};
    });
  }

  awaitable<Replies> operator()(request::BeginTransaction r) {
    return with_store(r, [this, r](transport::Store store) -> awaitable<Replies> {
      std::shared_ptr<const ObjectStore> objects = store.objects;
      // Transactions of one connection on the same repository get the same kept texts, because
      // kept_texts returns the entry stored with the connection.
      if (server.options_.verify_objects)
        objects = std::make_shared<verify::VerifyingObjectStore>(std::move(objects), verify::CheckedText{},
                                                                 server.kept_texts(connection, r.repo));
      AsyncLock lock(server.transactions_lock_);
      co_await lock.lock();
      // The lock is held from this count to the insertion below; otherwise two requests could both
      // see the last slot free. With a limit of 4, a fifth transaction is refused. One that is
      // being committed is out of the table and not counted.
      if (count_owned() >= server.options_.max_transactions)
        co_return Replies{reply::Error{
            r.id, fmt::format(fmt::runtime(texts::kTooManyTransactions), server.options_.max_transactions)}};
      auto transaction = co_await objects->transaction();
      if (!transaction) co_return Replies{err(r.id, transaction.error())};
      // Relaxed order is enough, since the counter only has to hand out distinct ids; the lock
      // guards the table.
      const TxId tx_id = server.next_tx_id_.fetch_add(1, std::memory_order_relaxed);
      server.transactions_.emplace(tx_id, TxState{r.repo, std::move(*transaction), connection});
      co_return Replies{reply::TransactionCreated{r.id, tx_id}};
    });
  }

  // Call with the table locked.
  std::size_t count_owned() const {
    std::size_t count = 0;
    for (const auto& [id, tx] : server.transactions_) count += tx.owner == connection ? 1 : 0;
    return count;
  }
  // The sum for this connection alone. server.pending_bytes_ is the running total over all
  // connections, raised by TxPut and lowered by take().
  std::size_t pending_bytes() const {
    std::size_t bytes = 0;
    for (const auto& [id, tx] : server.transactions_) bytes += tx.owner == connection ? tx.pending_bytes : 0;
    return bytes;
  }

  // The connection's own open transaction `tx_id`, or null. Call with the table locked.
  TxState* owned(TxId tx_id) {
    const auto it = server.transactions_.find(tx_id);
    // A transaction of another connection looks the same as an unknown id. The pointer is good
    // only while the table stays locked.
    return it == server.transactions_.end() || it->second.owner != connection ? nullptr : &it->second;
  }

  awaitable<Replies> operator()(request::TxPut r) {
    AsyncLock lock(server.transactions_lock_);
    // Held across the put as well: without it, a commit running meanwhile could take the
    // transaction out of the table while tx still points to it.
    co_await lock.lock();
    TxState* tx = owned(r.tx_id);
    if (!tx) co_return Replies{tx_not_found(r.id, r.tx_id)};
    // Measured before the object is moved into put. An object of 872 serialized bytes counts as
    // 1000, so a limit of 2000 admits two of them exactly and refuses a third.
    const std::size_t size = r.object.serialized_size() + kPutOverhead;
    const auto& options = server.options_;
    if (pending_bytes() + size > options.max_pending_bytes)
      co_return Replies{
          reply::Error{r.id, fmt::format(fmt::runtime(texts::kTooMuchPending), options.max_pending_bytes)}};
    if (server.pending_bytes_ + size > options.max_total_pending_bytes)
      co_return Replies{reply::Error{
          r.id, fmt::format(fmt::runtime(texts::kServerTooMuchPending), options.max_total_pending_bytes)}};
    // Both counts grow by the same amount, so that take() can subtract the transaction's share
    // from the total later.
    tx->pending_bytes += size;
    server.pending_bytes_ += size;
    auto done = co_await tx->transaction->put(r.hash, std::move(r.object));
    co_return Replies{reply_for(r.id, std::move(done), [&] { return reply::Ok{r.id}; })};
  }

  // The transaction leaves the table while it commits, so that a long commit
  // (checking objects, writing) holds up no other connection. A failed commit
  // leaves it open and empty, as the store's transaction is.
  awaitable<Replies> operator()(request::TxCommit r) {
    // The map node keeps the id and the state together, so a failed commit goes back under the
    // same tx_id. In the meantime a put or commit with that id gets "not found" and a rollback
    // gets Ok.
    std::optional<decltype(server.transactions_)::node_type> taken;
    {
      AsyncLock lock(server.transactions_lock_);
      co_await lock.lock();
      if (!owned(r.tx_id)) co_return Replies{tx_not_found(r.id, r.tx_id)};
      taken = server.take(r.tx_id);
    }
    auto done = co_await taken->mapped().transaction->commit();
    if (!done && server.is_connected(connection)) {
      // take() has already subtracted these bytes from the total. If 1000 were left here, the next
      // take() would subtract the same 1000 again.
      taken->mapped().pending_bytes = 0;
      AsyncLock lock(server.transactions_lock_);
      co_await lock.lock();
      server.transactions_.insert(std::move(*taken));
    }
    co_return Replies{reply_for(r.id, std::move(done), [&] { return reply::Ok{r.id}; })};
  }

  awaitable<Replies> operator()(request::TxRollback r) {
    AsyncLock lock(server.transactions_lock_);
    co_await lock.lock();
    // Nothing of this connection's is open under the id, so there is nothing to undo and a
    // repeated rollback succeeds.
    if (!owned(r.tx_id)) co_return Replies{reply::Ok{r.id}};
    auto node = server.take(r.tx_id);
    // The transaction is already out of the table, so its id and bytes are released even if the
    // rollback fails; the client still gets the error.
    auto done = co_await node.mapped().transaction->rollback();
    co_return Replies{reply_for(r.id, std::move(done), [&] { return reply::Ok{r.id}; })};
  }
};

// The caller and the connection table share ownership of the queue, so the caller can go on
// draining it after disconnect() has erased the entry. Only RefUpdated is counted, which keeps
// ordinary replies out of the notification limit.
std::pair<ConnectionId, Notifications> Server::register_connection(Identity who) {
  const ConnectionId id = next_connection_id_.fetch_add(1, std::memory_order_relaxed);
  // Replies and notifications share the queue; the notifications are counted.
  auto notifications = std::make_shared<Queue<ServerMessage>>(
      [](const ServerMessage& message) { return std::holds_alternative<reply::RefUpdated>(message); });
  std::lock_guard lock(connections_lock_);
  connections_.emplace(id, Peer{notifications, std::move(who)});
  return {id, notifications};
}

// Returns a copy, so the lock is not held while the provider judges it. An unknown connection gets
// a default Identity.
Identity Server::identity(ConnectionId connection) {
  std::lock_guard lock(connections_lock_);
  const auto it = connections_.find(connection);
  return it == connections_.end() ? Identity{} : it->second.who;
}

// Gives one KeptTexts per connection and repository, set up on first use: the one parked for the
// repository by an earlier disconnect if resume() yields it, otherwise a new one. Null when the
// connection is not registered.
std::shared_ptr<verify::KeptTexts> Server::kept_texts(ConnectionId connection, const std::string& repository) {
  std::lock_guard lock(connections_lock_);
  const auto it = connections_.find(connection);
  if (it == connections_.end()) return nullptr;
  auto& texts = it->second.texts[repository];
  if (!texts) texts = parked_texts_->resume(repository);
  if (!texts) texts = std::make_shared<verify::KeptTexts>(text_room_);
  return texts;
}

// Commit, rollback and disconnect remove transactions through here, so that the total shrinks with
// the table. Call with the table locked; an unknown id gives an empty node and leaves the total
// alone.
std::unordered_map<TxId, TxState>::node_type Server::take(TxId id) {
  auto node = transactions_.extract(id);
  if (node) pending_bytes_ -= node.mapped().pending_bytes;
  return node;
}

bool Server::is_connected(ConnectionId connection) {
  std::lock_guard lock(connections_lock_);
  return connections_.contains(connection);
}

namespace {

// Accepts every reply, so it never cuts a subtree walk short.
class Collect final : public ReplySink {
 public:
  awaitable<bool> put(ServerMessage reply) override {
    replies.push_back(std::move(reply));
    co_return true;
  }
  Replies replies;
};

}  // namespace

// For a caller that wants the replies as one list; a subtree is then held in memory as a whole.
awaitable<Replies> Server::handle(ClientMessage message, ConnectionId connection) {
  Collect collect;
  co_await handle(std::move(message), connection, collect);
  co_return std::move(collect.replies);
}

awaitable<void> Server::handle(ClientMessage message, ConnectionId connection, ReplySink& sink) {
  Handlers handlers{*this, connection, &sink};
  // The visitor resolves to one handler per request type, so a new request without a handler does
  // not compile.
  auto replies =
      co_await std::visit([&](auto request) { return handlers(std::move(request)); }, std::move(message));
  // Streamed replies are in the sink by now and the returned ones follow, which puts SubtreeEnd
  // after the last item. A refused reply drops the rest.
  for (auto& reply : replies)
    if (!co_await sink.put(std::move(reply))) co_return;
}

awaitable<void> Server::disconnect(ConnectionId connection) {
  {
    std::lock_guard lock(connections_lock_);
    if (const auto it = connections_.find(connection); it != connections_.end()) {
      // Closing refuses new messages but keeps the queued ones, so the reader can drain them
      // before pop() reports the end.
      it->second.notifications->close();
      // Parked by repository name, not by connection, so a later connection can pick the texts up
      // through kept_texts().
      for (auto& [repository, texts] : it->second.texts) parked_texts_->park(repository, std::move(texts));
      connections_.erase(it);
    }
  }
  // Taken only after the block above has released connections_lock_: a std::mutex held across
  // co_await could block the thread that has to resume this task.
  AsyncLock lock(transactions_lock_);
  co_await lock.lock();
  // The ids are collected first because take() removes entries, which would invalidate the
  // iterator of a loop still running over the table.
  std::vector<TxId> owned;
  for (const auto& [id, tx] : transactions_)
    if (tx.owner == connection) owned.push_back(id);
  for (const TxId id : owned) {
    auto node = take(id);
    // The connection is gone: there is no one to tell that a rollback failed.
    korvane_xml::ignore_failure(co_await node.mapped().transaction->rollback());
  }
}

void Server::broadcast_ref_updated(const std::string& repository, const std::string& name,
                                   std::optional<ContentHash> old, std::optional<ContentHash> new_value,
                                   ConnectionId origin) {
  // Pushing under the lock runs no reader code here: the queue posts a woken pop() to its own
  // executor.
  std::lock_guard lock(connections_lock_);
  for (const auto& [id, peer] : connections_) {
    if (id == origin || !provider_->may_access(repository, peer.who)) continue;
    // With a limit of 3, three updates may wait unread; the next one finds counted() at 3, drops
    // the queue's contents and closes it. Later updates are then refused by push until
    // disconnect() erases the entry.
    const auto& notifications = peer.notifications;
    // A connection that lets this many pile up unread is ended rather than fed without bound.
    if (notifications->counted() >= options_.max_queued_notifications)
      notifications->abandon(fmt::format(fmt::runtime(texts::kFellBehind), options_.max_queued_notifications));
    else
      notifications->push(reply::RefUpdated{repository, name, old, new_value});
  }
}

}  // namespace korvane_repo::store::remote::server
