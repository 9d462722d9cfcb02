// Test doubles for the remote store: a provider over a map of named stores
// and a transport that talks to a Server in the same process (no sockets).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "repo/store/memory/memory.hpp"
#include "repo/store/remote/client.hpp"
#include "repo/store/remote/queue.hpp"
#include "repo/store/remote/server.hpp"
#include "repo/store/remote/transport.hpp"

namespace korvane_test {

namespace remote = korvane_repo::store::remote;

// Named stores; an unknown name fails with Storage "repository not found: {name}".
class MapProvider final : public remote::server::RepositoryProvider {
 public:
  void add(std::string name, remote::transport::Store store);
  boost::asio::awaitable<korvane_repo::error::Result<remote::transport::Store>> get(std::string name) override;
  boost::asio::awaitable<korvane_repo::error::Result<std::vector<std::string>>> list() override;

 private:
  std::mutex mutex_;
  std::map<std::string, remote::transport::Store> stores_;
};

// One registered connection of `server`, served by a task on `executor` that
// handles one request at a time. Releasing the transport disconnects it.
class LocalTransport final : public remote::transport::Transport {
 public:
  LocalTransport(boost::asio::any_io_executor executor, std::shared_ptr<remote::server::Server> server);
  ~LocalTransport() override;

  boost::asio::awaitable<korvane_repo::error::Result<void>> send(remote::ClientMessage message) override;
  boost::asio::awaitable<korvane_repo::error::Result<remote::ServerMessage>> recv() override;
  // Ends the connection as a lost socket would: both directions fail from now on.
  void close() override;

 private:
  std::shared_ptr<remote::Queue<remote::ClientMessage>> requests_;
  std::shared_ptr<remote::Queue<remote::ServerMessage>> incoming_;
};

// A server over one memory store "main", and a remote store on it through an
// in-process transport. Members are released in reverse order: the store and
// its transport end their tasks before the pool joins.
struct LocalRig {
  boost::asio::thread_pool pool{2};
  std::shared_ptr<korvane_repo::store::memory::MemoryStore> backing =
      std::make_shared<korvane_repo::store::memory::MemoryStore>();
  std::shared_ptr<remote::server::Server> server = [this] {
    auto provider = std::make_shared<MapProvider>();
    provider->add("main", remote::transport::make_store(backing));
    return std::make_shared<remote::server::Server>(provider, remote::server::Options{.verify_objects = false});
  }();
  std::shared_ptr<LocalTransport> wire = std::make_shared<LocalTransport>(pool.get_executor(), server);
  std::shared_ptr<remote::client::RemoteStore> store =
      std::make_shared<remote::client::RemoteStore>(pool.get_executor(), wire, "main");

  ~LocalRig() {
    store.reset();
    wire->close();
    pool.join();
  }
};

}  // namespace korvane_test
