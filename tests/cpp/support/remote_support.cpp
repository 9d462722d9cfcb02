/*
 * Connects a remote client to a server inside one process, with two queues in place of a socket.
 * What send pushes is popped by a serving coroutine, handled by the server, and its replies are
 * pushed to the queue that recv reads. Server notifications join that same queue through a second
 * coroutine. Closing the queues is what ends the connection.
 */
#include "support/remote_support.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "repo/store/remote/texts.hpp"

namespace korvane_test {

using korvane_repo::error::Error;
using korvane_repo::error::Result;

void MapProvider::add(std::string name, remote::transport::Store store) {
  std::lock_guard lock(mutex_);
  // Adding a name again replaces its store.
  stores_[std::move(name)] = std::move(store);
}

boost::asio::awaitable<Result<remote::transport::Store>> MapProvider::get(std::string name) {
  // The lock is held in a coroutine, which works because nothing is awaited before it is released.
  std::lock_guard lock(mutex_);
  const auto it = stores_.find(name);
  if (it == stores_.end()) co_return std::unexpected(Error::storage("repository not found: " + name));
  co_return it->second;
}

boost::asio::awaitable<Result<std::vector<std::string>>> MapProvider::list() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& [name, store] : stores_) names.push_back(name);
  co_return names;
}

namespace {

using Requests = std::shared_ptr<remote::Queue<remote::ClientMessage>>;
using Messages = std::shared_ptr<remote::Queue<remote::ServerMessage>>;

// The pointers are taken by value so that the coroutine frame keeps the server and both queues
// alive after the transport is gone.
boost::asio::awaitable<void> serve(std::shared_ptr<remote::server::Server> server, Requests requests,
                                   Messages incoming) {
  auto [connection, notifications] = server->register_connection();
  // Captures nothing: the queues are parameters and so live in the coroutine's own frame, which
  // may outlast this lambda object.
  auto forward = [](remote::server::Notifications from, Messages to) -> boost::asio::awaitable<void> {
    while (auto message = co_await from->pop()) to->push(std::move(*message));
  };
  // Runs beside the request loop, so notifications arrive even while no request is pending.
  boost::asio::co_spawn(co_await boost::asio::this_coro::executor, forward(notifications, incoming),
                        boost::asio::detached);
  // An empty pop ends the loop. The next request is taken only after all replies to the current
  // one are queued.
  while (auto request = co_await requests->pop())
    for (auto& reply : co_await server->handle(std::move(*request), connection)) incoming->push(std::move(reply));
  co_await server->disconnect(connection);
}

}  // namespace

LocalTransport::LocalTransport(boost::asio::any_io_executor executor, std::shared_ptr<remote::server::Server> server)
    : requests_(std::make_shared<remote::Queue<remote::ClientMessage>>()),
      incoming_(std::make_shared<remote::Queue<remote::ServerMessage>>()) {
  boost::asio::co_spawn(executor, serve(std::move(server), requests_, incoming_), boost::asio::detached);
}

LocalTransport::~LocalTransport() { close(); }

void LocalTransport::close() {
  // Closing requests makes later sends fail and lets the serving loop finish; closing incoming
  // does the same for recv.
  requests_->close();
  incoming_->close();
}

boost::asio::awaitable<Result<void>> LocalTransport::send(remote::ClientMessage message) {
  // A refused push means the queue is closed, reported with the same error text that recv uses.
  if (!requests_->push(std::move(message)))
    co_return std::unexpected(Error::storage(std::string(remote::texts::kConnectionClosed)));
  co_return Result<void>();
}

boost::asio::awaitable<Result<remote::ServerMessage>> LocalTransport::recv() {
  auto message = co_await incoming_->pop();
  if (!message) co_return std::unexpected(Error::storage(std::string(remote::texts::kConnectionClosed)));
  co_return std::move(*message);
}

}  // namespace korvane_test
