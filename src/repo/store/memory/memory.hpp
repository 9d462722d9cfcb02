// The in-memory store: objects and refs in process memory, nothing persisted.
#pragma once

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "repo/query/query_store.hpp"
#include "repo/store/store.hpp"

namespace korvane_repo::store::memory {

// The shared state of a store and its transactions. Each map has its own lock;
// a commit takes the object lock, then the index lock. No lock is held across
// a suspension point.
struct MemoryStoreInner {
  mutable std::shared_mutex objects_lock;
  std::unordered_map<ContentHash, Object> objects;
  mutable std::shared_mutex refs_lock;
  std::unordered_map<std::string, ContentHash> refs;
  mutable std::shared_mutex index_lock;
  std::unordered_map<ContentHash, ContentHash> inclusive_index;  // inclusive hash -> object hash
};

class MemoryTransaction final : public Transaction {
 public:
  explicit MemoryTransaction(std::shared_ptr<MemoryStoreInner> inner) : inner_(std::move(inner)) {}

  awaitable<Result<void>> put(ContentHash hash, Object object) override;
  awaitable<Result<void>> put_all(std::vector<HashedObject> objects) override;
  awaitable<Result<void>> commit() override;
  awaitable<Result<void>> rollback() override;

 private:
  std::shared_ptr<MemoryStoreInner> inner_;
  std::vector<HashedObject> pending_;
};

// A handle to shared in-memory state: copies of a MemoryStore see the same
// objects and refs. The state lives while a store handle or a transaction
// holds it. No operation fails except subtree walks and queries that meet a
// missing object.
class MemoryStore final : public ObjectStore, public RefStore, public query::QueryStore {
 public:
  // A new, empty store.
  MemoryStore() : inner_(std::make_shared<MemoryStoreInner>()) {}

  awaitable<Result<std::optional<Object>>> get(ContentHash hash) const override;
  awaitable<Result<bool>> contains(ContentHash hash) const override;
  awaitable<Result<bool>> may_hold_larger_than(std::size_t bytes) const override;
  awaitable<Result<std::unique_ptr<Transaction>>> transaction() const override;
  awaitable<Result<std::optional<HashedObject>>> get_by_inclusive_hash(ContentHash inclusive) const override;
  std::unique_ptr<SubtreeStream> subtree(ContentHash root) const override;

  awaitable<Result<std::optional<ContentHash>>> get_ref(std::string name) const override;
  awaitable<Result<void>> set_ref(std::string name, ContentHash hash) const override;
  awaitable<Result<void>> delete_ref(std::string name) const override;
  awaitable<Result<std::vector<std::pair<std::string, ContentHash>>>> list_refs(std::string prefix) const override;
  awaitable<Result<bool>> cas_ref(std::string name, std::optional<ContentHash> expected,
                                  ContentHash desired) const override;

  awaitable<Result<query::QueryResult>> query_document(ContentHash document, std::string expression,
                                                       query::QueryMode mode,
                                                       query::NamespaceBindings bindings) const override;

 private:
  std::shared_ptr<MemoryStoreInner> inner_;
};

}  // namespace korvane_repo::store::memory
