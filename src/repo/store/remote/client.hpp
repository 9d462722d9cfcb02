// The remote client store: the store interface for one named repository of a
// repository server, over any Transport. Each operation sends one request and
// waits for the reply with its id; the transport's own thread (or, for a
// transport without one, a dispatcher task) hands replies to their requests.
// When the transport ends or the store is released, waiting requests fail
// with "connection closed", and so do later ones. Releasing the store closes
// its transport, which ends the reading side. When requests wait and nothing has been sent or received
// for the reply time-out, the connection is given up and they fail with
// "no reply from the server within {} ms".
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "repo/store/remote/transport.hpp"
#include "repo/query/query_store.hpp"
#include "repo/store/store.hpp"

namespace korvane_repo::store::remote::client {

struct Shared;

class RemoteStore final : public ObjectStore, public RefStore, public query::QueryStore {
 public:
  // Starts the dispatcher on `executor`; the transport must be connected.
  RemoteStore(boost::asio::any_io_executor executor, std::shared_ptr<transport::Transport> transport,
              std::string repository, std::chrono::milliseconds reply_timeout = kDefaultReplyTimeout);
  static constexpr std::chrono::milliseconds kDefaultReplyTimeout = std::chrono::minutes(5);
  // Closes the transport; requests of transactions still alive fail from now
  // on with "connection closed".
  ~RemoteStore() override;
  RemoteStore(const RemoteStore&) = delete;
  RemoteStore& operator=(const RemoteStore&) = delete;

  // The next request id (1 first), shared with this store's transactions.
  RequestId next_id() const;
  // Sends `message` (which carries its id) and waits for the reply with that id.
  awaitable<Result<ServerMessage>> request(ClientMessage message) const;

  awaitable<Result<std::optional<Object>>> get(ContentHash hash) const override;
  awaitable<Result<bool>> contains(ContentHash hash) const override;
  // contains_all and read_all keep many requests unanswered at a time, each
  // reply paired with its request by id.
  awaitable<Result<std::vector<bool>>> contains_all(std::vector<ContentHash> hashes) const override;
  awaitable<Result<std::vector<Object>>> read_all(std::vector<ContentHash> hashes) const override;
  // What fits in one TxPut message of at most transport::kMaxMessageBytes.
  std::optional<std::size_t> max_object_bytes() const override;
  // The bytes a TxPut message adds around its object's JSON form, at most.
  static constexpr std::size_t kPutEnvelope = 256;
  awaitable<Result<std::unique_ptr<Transaction>>> transaction() const override;
  awaitable<Result<std::optional<HashedObject>>> get_by_inclusive_hash(ContentHash inclusive) const override;
  std::unique_ptr<SubtreeStream> subtree(ContentHash root) const override;

  awaitable<Result<std::optional<ContentHash>>> get_ref(std::string name) const override;
  awaitable<Result<void>> set_ref(std::string name, ContentHash hash) const override;
  awaitable<Result<void>> delete_ref(std::string name) const override;
  awaitable<Result<std::vector<std::pair<std::string, ContentHash>>>> list_refs(std::string prefix) const override;
  awaitable<Result<bool>> cas_ref(std::string name, std::optional<ContentHash> expected,
                                  ContentHash desired) const override;

  // Runs on this store's own subtree stream: the protocol has no query message.
  awaitable<Result<query::QueryResult>> query_document(ContentHash document, std::string expression,
                                                       query::QueryMode mode,
                                                       query::NamespaceBindings bindings) const override;

 private:
  std::shared_ptr<Shared> shared_;
  std::string repository_;
};

// The server's repository names in its order: one ListRepositories (id 1)
// and the first message received as its reply, skipping notifications.
awaitable<Result<std::vector<std::string>>> list_repositories(std::shared_ptr<transport::Transport> transport);

}  // namespace korvane_repo::store::remote::client
