#include "repo/store/remote/client.hpp"

#include <array>
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "repo/query/document_query.hpp"
#include "repo/store/remote/queue.hpp"
#include "repo/store/remote/texts.hpp"

namespace korvane_repo::store::remote::client {

using error::Error;
// Where the replies to one or more requests go, as they arrive.
using Slot = std::shared_ptr<Queue<ServerMessage>>;

namespace {

// Request id → slot, closed for good once the connection ends. Several ids
// may share one slot.
class SlotTable {
 public:
  // False when the table is closed.
  bool insert(RequestId id, Slot slot) { return insert_all({id}, std::move(slot)); }
  bool insert_all(const std::vector<RequestId>& ids, const Slot& slot) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    for (const RequestId id : ids) slots_[id] = slot;
    return true;
  }
  Slot find(RequestId id) {
    std::lock_guard lock(mutex_);
    const auto it = slots_.find(id);
    return it == slots_.end() ? nullptr : it->second;
  }
  Slot take(RequestId id) {
    std::lock_guard lock(mutex_);
    const auto it = slots_.find(id);
    if (it == slots_.end()) return nullptr;
    Slot slot = std::move(it->second);
    slots_.erase(it);
    return slot;
  }
  // Removes the entries that still hold `slot`.
  template <typename Ids>
  void forget(const Ids& ids, const Slot& slot) {
    std::lock_guard lock(mutex_);
    for (const RequestId id : ids)
      if (const auto it = slots_.find(id); it != slots_.end() && it->second == slot) slots_.erase(it);
  }
  bool empty() {
    std::lock_guard lock(mutex_);
    return slots_.empty();
  }
  // Closes every slot (their waiters see the end) and refuses new entries.
  void close() {
    std::unordered_map<RequestId, Slot> slots;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      slots.swap(slots_);
    }
    for (auto& [id, slot] : slots) slot->close();
  }

 private:
  std::mutex mutex_;
  std::unordered_map<RequestId, Slot> slots_;
  bool closed_ = false;
};

using Clock = std::chrono::steady_clock;

bool is_notification(const ServerMessage& m) {
  return std::holds_alternative<reply::RefUpdated>(m) || std::holds_alternative<reply::TransactionTerminated>(m);
}

}  // namespace

// What pairs replies with their requests. The receiving side (the
// transport's own thread, or the dispatcher) holds only this: nothing here
// is bound to the store's executor.
struct Routes {
  explicit Routes(std::chrono::milliseconds limit) : reply_timeout(limit) {}

  SlotTable pending;
  SlotTable streams;
  const std::chrono::milliseconds reply_timeout;
  std::atomic<Clock::rep> last_activity{Clock::now().time_since_epoch().count()};
  std::atomic<bool> timed_out{false};
  mutable std::mutex ended_mutex;
  std::optional<Error> ended;  // how the transport ended, once it has

  void active() { last_activity.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed); }
  bool waiting() { return !pending.empty() || !streams.empty(); }
  Clock::duration quiet() const {
    return Clock::now().time_since_epoch() - Clock::duration(last_activity.load(std::memory_order_relaxed));
  }
  // The error a request sees when its slot closes without a reply: the
  // transport's own when it ended the connection (it may say why).
  Error closed_error() const {
    if (timed_out) return Error::storage(fmt::format(fmt::runtime(texts::kNoReply), reply_timeout.count()));
    std::lock_guard lock(ended_mutex);
    return ended.value_or(Error::storage(std::string(texts::kConnectionClosed)));
  }
  // Waiting requests and streams see the end; later ones fail at once.
  void close() {
    streams.close();
    pending.close();
  }

  // Hands a received message to what waits for it: a reply to its request,
  // a subtree's item or end to its stream. Nothing reads notifications; they
  // are dropped rather than kept without bound.
  void receive(Result<ServerMessage> message) {
    if (!message) {
      {
        std::lock_guard lock(ended_mutex);
        ended = std::move(message.error());
      }
      close();
      return;
    }
    active();
    if (is_notification(*message)) return;
    const RequestId id = *message_id(*message);
    if (to_stream(id, *message)) return;
    if (Slot slot = pending.take(id)) slot->push(std::move(*message));
  }

 private:
  // False if no stream has that id.
  bool to_stream(RequestId id, ServerMessage& message) {
    if (std::holds_alternative<reply::SubtreeEnd>(message) || std::holds_alternative<reply::Error>(message)) {
      Slot stream = streams.take(id);
      if (!stream) return false;
      // The stream is whole only once its end arrives; a stream closed without it was cut short.
      stream->push(std::move(message));
      stream->close();
      return true;
    }
    Slot stream = streams.find(id);
    if (!stream) return false;
    if (std::holds_alternative<reply::SubtreeItem>(message)) stream->push(std::move(message));
    return true;
  }
};

struct Shared {
  Shared(boost::asio::any_io_executor e, std::shared_ptr<transport::Transport> t, std::chrono::milliseconds limit)
      : executor(std::move(e)), transport(std::move(t)), routes(std::make_shared<Routes>(limit)), watch(watch_strand) {}

  boost::asio::any_io_executor executor;
  std::shared_ptr<transport::Transport> transport;
  std::atomic<RequestId> next_id{1};
  std::shared_ptr<Routes> routes;

  // The reply watchdog: when requests wait and nothing was sent or received
  // for the reply time-out, the connection is given up. Its timer lives on a strand.
  boost::asio::strand<boost::asio::any_io_executor> watch_strand{boost::asio::make_strand(executor)};
  boost::asio::steady_timer watch;
  bool watch_stopped = false;  // on the strand

  void stop_watch(std::shared_ptr<Shared> self) {
    boost::asio::post(watch_strand, [self = std::move(self)] {
      self->watch_stopped = true;
      self->watch.cancel();
    });
  }
};

namespace {

RequestId take_id(Shared& shared) { return shared.next_id.fetch_add(1, std::memory_order_relaxed); }

awaitable<void> watch_replies(std::shared_ptr<Shared> shared) {
  Routes& routes = *shared->routes;
  const auto tick = std::min<Clock::duration>(routes.reply_timeout / 4 + std::chrono::milliseconds(1),
                                              std::chrono::seconds(1));
  while (!shared->watch_stopped) {
    shared->watch.expires_after(tick);
    (void)co_await shared->watch.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (shared->watch_stopped) co_return;
    if (routes.waiting() && routes.quiet() > routes.reply_timeout) {
      routes.timed_out = true;
      shared->transport->close();
      routes.close();
      co_return;
    }
  }
}

awaitable<Result<ServerMessage>> request_on(std::shared_ptr<Shared> shared, ClientMessage message) {
  Routes& routes = *shared->routes;
  const RequestId id = message_id(message);
  auto slot = std::make_shared<Queue<ServerMessage>>();
  if (!routes.pending.insert(id, slot)) co_return std::unexpected(routes.closed_error());
  routes.active();
  if (auto sent = co_await shared->transport->send(std::move(message)); !sent) {
    routes.pending.forget(std::array{id}, slot);
    co_return std::unexpected(sent.error());
  }
  auto reply = co_await slot->pop();
  if (!reply) co_return std::unexpected(routes.closed_error());
  co_return std::move(*reply);
}

// An Error reply as Storage. Its text is the display of the server's error:
// a storage error there stays one here, its prefix not shown twice.
Error server_error(std::string message) {
  static const std::string prefix = Error::storage("").display();
  if (message.starts_with(prefix)) message.erase(0, prefix.size());
  return Error::storage(std::move(message));
}

// The reply of the accepted variant, an Error reply as Storage, any other as "unexpected response".
template <typename Reply>
Result<Reply> accept(Result<ServerMessage> reply) {
  if (!reply) return std::unexpected(reply.error());
  if (auto* wanted = std::get_if<Reply>(&*reply)) return std::move(*wanted);
  if (auto* failed = std::get_if<reply::Error>(&*reply)) return std::unexpected(server_error(failed->message));
  return std::unexpected(Error::storage(std::string(texts::kUnexpectedResponse)));
}

// Requests a bulk operation keeps sent and unanswered at a time.
constexpr std::size_t kInFlight = 256;

// The requests of one bulk operation that are sent and not yet taken, in
// order, with the replies that have arrived for them. All their replies go
// to one slot, so that a wake-up takes every reply that came meanwhile.
class Window {
 public:
  static constexpr std::size_t kWakeEvery = 32;

  explicit Window(Routes& routes) : routes_(routes), replies_(std::make_shared<Queue<ServerMessage>>()) {}
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  // Replies still due go nowhere.
  ~Window() { routes_.pending.forget(ids_, replies_); }

  std::size_t size() const { return ids_.size(); }
  // Waits for the replies to `ids` (sent after those already waited for).
  bool expect(const std::vector<RequestId>& ids) {
    if (!routes_.pending.insert_all(ids, replies_)) return false;
    ids_.insert(ids_.end(), ids.begin(), ids.end());
    return true;
  }
  // The reply to the oldest request, once it has arrived; the connection's
  // end when it ends first.
  awaitable<Result<ServerMessage>> next() {
    for (;;) {
      if (auto it = arrived_.find(ids_.front()); it != arrived_.end()) {
        ServerMessage reply = std::move(it->second);
        arrived_.erase(it);
        ids_.pop_front();
        co_return reply;
      }
      // Woken once for a batch of replies, or for the last ones due.
      co_await replies_->filled(std::min(kWakeEvery, ids_.size() - arrived_.size()));
      std::size_t took = 0;
      while (auto reply = replies_->try_pop()) {
        const RequestId id = *message_id(*reply);
        arrived_.emplace(id, std::move(*reply));
        ++took;
      }
      // Once closed, nothing more is pushed.
      if (took == 0 && replies_->is_closed() && replies_->size() == 0)
        co_return std::unexpected(routes_.closed_error());
    }
  }

 private:
  Routes& routes_;
  Slot replies_;
  std::deque<RequestId> ids_;
  std::unordered_map<RequestId, ServerMessage> arrived_;
};

// Sends the requests `make(id, i)` for i in [0, count), keeping up to
// kInFlight unanswered, and hands each accepted reply (paired by id) to
// `take(i, reply)` in order. Once half of them are answered, as many new
// ones go to the transport together. The first failure ends it; replies
// still due then go nowhere.
template <typename Reply, typename Make, typename Take>
awaitable<Result<void>> in_flight(std::shared_ptr<Shared> shared, std::size_t count, Make make, Take take) {
  Routes& routes = *shared->routes;
  Window window(routes);
  std::size_t sent = 0;
  for (std::size_t done = 0; done < count; ++done) {
    if (sent < count && window.size() <= kInFlight / 2) {
      std::vector<RequestId> ids;
      std::vector<ClientMessage> messages;
      for (; sent < count && window.size() + ids.size() < kInFlight; ++sent) {
        ids.push_back(take_id(*shared));
        messages.push_back(make(ids.back(), sent));
      }
      if (!window.expect(ids)) co_return std::unexpected(routes.closed_error());
      routes.active();
      if (auto out = co_await shared->transport->send_all(std::move(messages)); !out)
        co_return std::unexpected(out.error());
    }
    auto reply = accept<Reply>(co_await window.next());
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    if (auto taken = take(done, std::move(*reply)); !taken) co_return std::unexpected(std::move(taken.error()));
  }
  co_return Result<void>();
}

// Reads the transport and routes what arrives, for a transport that has no
// thread of its own to do it.
awaitable<void> dispatch(std::shared_ptr<transport::Transport> transport, std::shared_ptr<Routes> routes) {
  for (;;) {
    auto message = co_await transport->recv();
    const bool ended = !message;
    routes->receive(std::move(message));
    if (ended) co_return;
  }
}

class RemoteTransaction final : public Transaction {
 public:
  RemoteTransaction(std::shared_ptr<Shared> shared, TxId tx_id) : shared_(std::move(shared)), tx_id_(tx_id) {}

  ~RemoteTransaction() override {
    if (finished_) return;
    auto shared = shared_;
    const ClientMessage rollback = request::TxRollback{take_id(*shared), tx_id_};
    boost::asio::co_spawn(
        shared->executor,
        [shared, rollback]() -> awaitable<void> {
          ClientMessage message = rollback;
          // The transaction object is gone; if the connection is too, the
          // server rolls back on its own when it notices.
          korvane_xml::ignore_failure(co_await shared->transport->send(std::move(message)));
        },
        boost::asio::detached);
  }

  awaitable<Result<void>> put(ContentHash hash, Object object) override {
    ClientMessage message = request::TxPut{take_id(*shared_), tx_id_, hash, std::move(object)};
    auto answer = co_await request_on(shared_, std::move(message));
  auto reply = accept<reply::Ok>(std::move(answer));
    if (!reply) co_return std::unexpected(reply.error());
    co_return Result<void>();
  }
  // Many puts unanswered at a time, each reply paired by id.
  awaitable<Result<void>> put_all(std::vector<HashedObject> objects) override {
    co_return co_await in_flight<reply::Ok>(
        shared_, objects.size(),
        [&](RequestId id, std::size_t i) -> ClientMessage {
          return request::TxPut{id, tx_id_, objects[i].first, std::move(objects[i].second)};
        },
        [](std::size_t, reply::Ok) -> Result<void> { return {}; });
  }
  awaitable<Result<void>> commit() override { return finish(request::TxCommit{take_id(*shared_), tx_id_}); }
  awaitable<Result<void>> rollback() override { return finish(request::TxRollback{take_id(*shared_), tx_id_}); }

 private:
  awaitable<Result<void>> finish(ClientMessage message) {
    auto reply = co_await request_on(shared_, std::move(message));
    if (reply) finished_ = true;
    auto ok = accept<reply::Ok>(std::move(reply));
    if (!ok) co_return std::unexpected(ok.error());
    co_return Result<void>();
  }

  std::shared_ptr<Shared> shared_;
  TxId tx_id_;
  bool finished_ = false;
};

class RemoteSubtreeStream final : public SubtreeStream {
 public:
  RemoteSubtreeStream(std::shared_ptr<Shared> shared, std::string repository, RequestId id, ContentHash root)
      : shared_(std::move(shared)), repository_(std::move(repository)), id_(id), root_(root) {}
  ~RemoteSubtreeStream() override {
    if (items_) items_->close();
  }

  awaitable<std::optional<SubtreeItem>> next() override {
    if (ended_) co_return std::nullopt;
    if (!items_) {
      items_ = std::make_shared<Queue<ServerMessage>>();
      Routes& routes = *shared_->routes;
      if (!routes.streams.insert(id_, items_)) co_return end(routes.closed_error());
      routes.active();
      ClientMessage message = request::Subtree{id_, repository_, root_};
      if (auto sent = co_await shared_->transport->send(std::move(message)); !sent) {
        shared_->routes->streams.forget(std::array{id_}, items_);
        co_return end(sent.error());
      }
    }
    auto message = co_await items_->pop();
    if (!message) co_return end(shared_->routes->closed_error());
    if (std::holds_alternative<reply::SubtreeEnd>(*message)) {
      ended_ = true;
      co_return std::nullopt;
    }
    if (auto* failed = std::get_if<reply::Error>(&*message)) co_return end(server_error(failed->message));
    auto& item = std::get<reply::SubtreeItem>(*message);
    co_return SubtreeItem(HashedObject(item.hash, std::move(item.object)));
  }

 private:
  std::optional<SubtreeItem> end(Error error) {
    ended_ = true;
    return SubtreeItem(std::unexpected(std::move(error)));
  }

  std::shared_ptr<Shared> shared_;
  std::string repository_;
  RequestId id_;
  ContentHash root_;
  std::shared_ptr<Queue<ServerMessage>> items_;
  bool ended_ = false;
};

}  // namespace

RemoteStore::RemoteStore(boost::asio::any_io_executor executor, std::shared_ptr<transport::Transport> transport,
                         std::string repository, std::chrono::milliseconds reply_timeout)
    : shared_(std::make_shared<Shared>(executor, std::move(transport), reply_timeout)),
      repository_(std::move(repository)) {
  const auto& routes = shared_->routes;
  if (!shared_->transport->deliver([routes](Result<ServerMessage> message) { routes->receive(std::move(message)); }))
    boost::asio::co_spawn(executor, dispatch(shared_->transport, routes), boost::asio::detached);
  boost::asio::co_spawn(shared_->watch_strand, watch_replies(shared_), boost::asio::detached);
}

RemoteStore::~RemoteStore() {
  shared_->stop_watch(shared_);
  shared_->routes->close();
  // Ends the reading side; the dispatcher then drops its share of the transport.
  shared_->transport->close();
}

RequestId RemoteStore::next_id() const { return take_id(*shared_); }

awaitable<Result<ServerMessage>> RemoteStore::request(ClientMessage message) const {
  return request_on(shared_, std::move(message));
}

awaitable<Result<std::optional<Object>>> RemoteStore::get(ContentHash hash) const {
  ClientMessage message = request::Get{next_id(), repository_, hash};
  auto answer = co_await request(std::move(message));
  auto reply = accept<reply::Object>(std::move(answer));
  if (!reply) co_return std::unexpected(reply.error());
  co_return std::move(reply->object);
}

awaitable<Result<bool>> RemoteStore::contains(ContentHash hash) const {
  ClientMessage message = request::Contains{next_id(), repository_, hash};
  auto answer = co_await request(std::move(message));
  auto reply = accept<reply::Contains>(std::move(answer));
  if (!reply) co_return std::unexpected(reply.error());
  co_return reply->exists;
}

awaitable<Result<std::vector<bool>>> RemoteStore::contains_all(std::vector<ContentHash> hashes) const {
  std::vector<bool> present;
  present.reserve(hashes.size());
  auto asked = co_await in_flight<reply::Contains>(
      shared_, hashes.size(),
      [&](RequestId id, std::size_t i) -> ClientMessage { return request::Contains{id, repository_, hashes[i]}; },
      [&](std::size_t, reply::Contains reply) -> Result<void> {
        present.push_back(reply.exists);
        return {};
      });
  if (!asked) co_return std::unexpected(std::move(asked.error()));
  co_return present;
}

awaitable<Result<std::vector<Object>>> RemoteStore::read_all(std::vector<ContentHash> hashes) const {
  std::vector<Object> objects;
  objects.reserve(hashes.size());
  auto read = co_await in_flight<reply::Object>(
      shared_, hashes.size(),
      [&](RequestId id, std::size_t i) -> ClientMessage { return request::Get{id, repository_, hashes[i]}; },
      [&](std::size_t i, reply::Object reply) -> Result<void> {
        if (!reply.object) return std::unexpected(Error::not_found(hashes[i]));
        objects.push_back(std::move(*reply.object));
        return {};
      });
  if (!read) co_return std::unexpected(std::move(read.error()));
  co_return objects;
}

std::optional<std::size_t> RemoteStore::max_object_bytes() const {
  return transport::kMaxMessageBytes - kPutEnvelope;
}

awaitable<Result<std::unique_ptr<Transaction>>> RemoteStore::transaction() const {
  ClientMessage message = request::BeginTransaction{next_id(), repository_};
  auto answer = co_await request(std::move(message));
  auto reply = accept<reply::TransactionCreated>(std::move(answer));
  if (!reply) co_return std::unexpected(reply.error());
  co_return std::make_unique<RemoteTransaction>(shared_, reply->tx_id);
}

awaitable<Result<std::optional<HashedObject>>> RemoteStore::get_by_inclusive_hash(ContentHash inclusive) const {
  ClientMessage message = request::GetByInclusiveHash{next_id(), repository_, inclusive};
  auto answer = co_await request(std::move(message));
  auto reply = accept<reply::ObjectWithHash>(std::move(answer));
  if (!reply) co_return std::unexpected(reply.error());
  co_return std::move(reply->result);
}

std::unique_ptr<SubtreeStream> RemoteStore::subtree(ContentHash root) const {
  return std::make_unique<RemoteSubtreeStream>(shared_, repository_, next_id(), root);
}

awaitable<Result<std::optional<ContentHash>>> RemoteStore::get_ref(std::string name) const {
  ClientMessage message = request::GetRef{next_id(), repository_, std::move(name)};
  auto answer = co_await request(std::move(message));
  auto reply = accept<reply::Ref>(std::move(answer));
  if (!reply) co_return std::unexpected(reply.error());
  co_return reply->hash;
}

awaitable<Result<void>> RemoteStore::set_ref(std::string name, ContentHash hash) const {
  ClientMessage message = request::SetRef{next_id(), repository_, std::move(name), hash};
  auto answer = co_await request(std::move(message));
  auto reply = accept<reply::RefSet>(std::move(answer));
  if (!reply) co_return std::unexpected(reply.error());
  co_return Result<void>();
}

awaitable<Result<void>> RemoteStore::delete_ref(std::string name) const {
  ClientMessage message = request::DeleteRef{next_id(), repository_, std::move(name)};
  auto answer = co_await request(std::move(message));
  auto reply = accept<reply::RefDeleted>(std::move(answer));
  if (!reply) co_return std::unexpected(reply.error());
  co_return Result<void>();
}

awaitable<Result<std::vector<std::pair<std::string, ContentHash>>>> RemoteStore::list_refs(std::string prefix) const {
  ClientMessage message = request::ListRefs{next_id(), repository_, std::move(prefix)};
  auto answer = co_await request(std::move(message));
  auto reply = accept<reply::RefList>(std::move(answer));
  if (!reply) co_return std::unexpected(reply.error());
  co_return std::move(reply->refs);
}

awaitable<Result<bool>> RemoteStore::cas_ref(std::string name, std::optional<ContentHash> expected,
                                             ContentHash desired) const {
  ClientMessage message = request::CasRef{next_id(), repository_, std::move(name), expected, desired};
  auto answer = co_await request(std::move(message));
  auto reply = accept<reply::CasResult>(std::move(answer));
  if (!reply) co_return std::unexpected(reply.error());
  co_return reply->swapped;
}

awaitable<Result<query::QueryResult>> RemoteStore::query_document(ContentHash document, std::string expression,
                                                                  query::QueryMode mode,
                                                                  query::NamespaceBindings bindings) const {
  return query::query_document_in(*this, document, std::move(expression), mode, std::move(bindings));
}

awaitable<Result<std::vector<std::string>>> list_repositories(std::shared_ptr<transport::Transport> transport) {
  ClientMessage listing = request::ListRepositories{1};
  if (auto sent = co_await transport->send(std::move(listing)); !sent) co_return std::unexpected(sent.error());
  for (;;) {
    auto message = co_await transport->recv();
    if (!message) co_return std::unexpected(message.error());
    if (is_notification(*message)) continue;
    auto reply = accept<reply::RepositoryList>(std::move(*message));
    if (!reply) co_return std::unexpected(reply.error());
    co_return std::move(reply->repos);
  }
}

}  // namespace korvane_repo::store::remote::client
