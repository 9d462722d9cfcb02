#include "repo/store/remote/server.hpp"

#include <fmt/format.h>

#include "repo/store/remote/texts.hpp"

namespace korvane_repo::store::remote::server {

using error::Error;
using Replies = std::vector<ServerMessage>;

ServerMessage err(RequestId id, const Error& error) { return reply::Error{id, error.display()}; }

namespace {

// Holds an AsyncMutex from lock() until destruction.
class AsyncLock {
 public:
  explicit AsyncLock(AsyncMutex& mutex) : mutex_(mutex) {}
  AsyncLock(const AsyncLock&) = delete;
  AsyncLock& operator=(const AsyncLock&) = delete;
  awaitable<void> lock() {
    co_await mutex_.lock();
    held_ = true;
  }
  ~AsyncLock() {
    if (held_) mutex_.unlock();
  }

 private:
  AsyncMutex& mutex_;
  bool held_ = false;
};

ServerMessage tx_not_found(RequestId id, TxId tx_id) {
  return reply::Error{id, fmt::format(fmt::runtime(texts::kTransactionNotFound), tx_id)};
}

// The reply for a store result: `make(value)` on success, Error otherwise.
template <typename T, typename Make>
ServerMessage reply_for(RequestId id, Result<T>&& result, Make make) {
  if (!result) return err(id, result.error());
  if constexpr (std::is_void_v<T>)
    return make();
  else
    return make(std::move(*result));
}

}  // namespace

struct Handlers {
  Server& server;
  ConnectionId connection;

  // Looks the repository up and runs `work(store)`, or answers the lookup's error.
  template <typename Request, typename Work>
  awaitable<Replies> with_store(Request request, Work work) {
    std::string repository = request.repo;
    auto store = co_await server.provider_->get(std::move(repository));
    if (!store) co_return Replies{err(request.id, store.error())};
    co_return co_await work(*store);
  }

  awaitable<Replies> operator()(request::ListRepositories r) {
    auto names = co_await server.provider_->list();
    co_return Replies{reply_for(r.id, std::move(names), [&](auto v) { return reply::RepositoryList{r.id, std::move(v)}; })};
  }

  awaitable<Replies> operator()(request::Get r) {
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

  awaitable<Replies> operator()(request::Subtree r) {
    return with_store(r, [r](transport::Store store) -> awaitable<Replies> {
      Replies replies;
      auto stream = store.objects->subtree(r.root);
      while (auto item = co_await stream->next()) {
        if (!*item) {
          replies.push_back(err(r.id, item->error()));
          co_return replies;
        }
        replies.push_back(reply::SubtreeItem{r.id, (*item)->first, std::move((*item)->second)});
      }
      replies.push_back(reply::SubtreeEnd{r.id});
      co_return replies;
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
      auto before = co_await store.refs->get_ref(r.name);
      const std::optional<ContentHash> old = before ? *before : std::nullopt;
      auto [reply, new_value, changed] = co_await write(store);
      if (changed) server.broadcast_ref_updated(r.repo, r.name, old, new_value, connection);
      co_return Replies{std::move(reply)};
    });
  }

  struct Written {
    ServerMessage reply;
    std::optional<ContentHash> new_value;
    bool changed = false;
  };

  awaitable<Replies> operator()(request::SetRef r) {
    return ref_write(r, [r](transport::Store store) -> awaitable<Written> {
      auto done = co_await store.refs->set_ref(r.name, r.hash);
      if (!done) co_return Written{err(r.id, done.error())};
      co_return Written{reply::RefSet{r.id}, r.hash, true};
    });
  }

  awaitable<Replies> operator()(request::DeleteRef r) {
    return ref_write(r, [r](transport::Store store) -> awaitable<Written> {
      auto done = co_await store.refs->delete_ref(r.name);
      if (!done) co_return Written{err(r.id, done.error())};
      co_return Written{reply::RefDeleted{r.id}, std::nullopt, true};
    });
  }

  awaitable<Replies> operator()(request::CasRef r) {
    return ref_write(r, [r](transport::Store store) -> awaitable<Written> {
      auto swapped = co_await store.refs->cas_ref(r.name, r.expected, r.new_);
      if (!swapped) co_return Written{err(r.id, swapped.error())};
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
      auto transaction = co_await store.objects->transaction();
      if (!transaction) co_return Replies{err(r.id, transaction.error())};
      const TxId tx_id = server.next_tx_id_.fetch_add(1, std::memory_order_relaxed);
      AsyncLock lock(server.transactions_lock_);
      co_await lock.lock();
      server.transactions_.emplace(tx_id, TxState{r.repo, std::move(*transaction), connection});
      co_return Replies{reply::TransactionCreated{r.id, tx_id}};
    });
  }

  // The connection's own open transaction `tx_id`, or null. Call with the table locked.
  TxState* owned(TxId tx_id) {
    const auto it = server.transactions_.find(tx_id);
    return it == server.transactions_.end() || it->second.owner != connection ? nullptr : &it->second;
  }

  awaitable<Replies> operator()(request::TxPut r) {
    AsyncLock lock(server.transactions_lock_);
    co_await lock.lock();
    TxState* tx = owned(r.tx_id);
    if (!tx) co_return Replies{tx_not_found(r.id, r.tx_id)};
    auto done = co_await tx->transaction->put(r.hash, std::move(r.object));
    co_return Replies{reply_for(r.id, std::move(done), [&] { return reply::Ok{r.id}; })};
  }

  awaitable<Replies> operator()(request::TxCommit r) {
    AsyncLock lock(server.transactions_lock_);
    co_await lock.lock();
    TxState* tx = owned(r.tx_id);
    if (!tx) co_return Replies{tx_not_found(r.id, r.tx_id)};
    auto done = co_await tx->transaction->commit();
    if (done) server.transactions_.erase(r.tx_id);
    co_return Replies{reply_for(r.id, std::move(done), [&] { return reply::Ok{r.id}; })};
  }

  awaitable<Replies> operator()(request::TxRollback r) {
    AsyncLock lock(server.transactions_lock_);
    co_await lock.lock();
    if (!owned(r.tx_id)) co_return Replies{reply::Ok{r.id}};
    auto node = server.transactions_.extract(r.tx_id);
    auto done = co_await node.mapped().transaction->rollback();
    co_return Replies{reply_for(r.id, std::move(done), [&] { return reply::Ok{r.id}; })};
  }
};

std::pair<ConnectionId, Notifications> Server::register_connection() {
  const ConnectionId id = next_connection_id_.fetch_add(1, std::memory_order_relaxed);
  auto notifications = std::make_shared<Queue<ServerMessage>>();
  std::lock_guard lock(connections_lock_);
  connections_.emplace(id, notifications);
  return {id, notifications};
}

awaitable<Replies> Server::handle(ClientMessage message, ConnectionId connection) {
  Handlers handlers{*this, connection};
  co_return co_await std::visit([&](auto request) { return handlers(std::move(request)); }, std::move(message));
}

awaitable<void> Server::disconnect(ConnectionId connection) {
  {
    std::lock_guard lock(connections_lock_);
    if (const auto it = connections_.find(connection); it != connections_.end()) {
      it->second->close();
      connections_.erase(it);
    }
  }
  AsyncLock lock(transactions_lock_);
  co_await lock.lock();
  std::vector<TxId> owned;
  for (const auto& [id, tx] : transactions_)
    if (tx.owner == connection) owned.push_back(id);
  for (const TxId id : owned) {
    auto node = transactions_.extract(id);
    (void)co_await node.mapped().transaction->rollback();
  }
}

void Server::broadcast_ref_updated(const std::string& repository, const std::string& name,
                                   std::optional<ContentHash> old, std::optional<ContentHash> new_value,
                                   ConnectionId origin) {
  std::lock_guard lock(connections_lock_);
  for (const auto& [id, notifications] : connections_)
    if (id != origin) notifications->push(reply::RefUpdated{repository, name, old, new_value});
}

}  // namespace korvane_repo::store::remote::server
