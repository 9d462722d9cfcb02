// A memory store seen through a class whose every operation can be overridden:
// the base of stores with one deliberate fault, which override the operation
// that has it and forward the rest.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "repo/query/query_store.hpp"
#include "repo/store/memory/memory.hpp"
#include "repo/store/subtree_walk.hpp"

namespace korvane_test {

namespace store = korvane_repo::store;
using korvane_repo::error::Result;
using korvane_repo::object::Object;
using korvane_xml::hash::ContentHash;
// An operation's awaitable and its outcome in one type: awaiting it gives a Result, so a store
// error arrives as a value to be checked.
template <typename T>
using Task = boost::asio::awaitable<Result<T>>;
using RefList = std::vector<std::pair<std::string, ContentHash>>;

// A transaction that hands every call to another one.
class ForwardingTransaction : public store::Transaction {
 public:
  // Takes sole ownership of the wrapped transaction, which must not be null because every call
  // dereferences it.
  explicit ForwardingTransaction(std::unique_ptr<store::Transaction> inner) : inner_(std::move(inner)) {}
  // Returns the inner awaitable directly instead of awaiting it, so no extra coroutine frame is
  // made. The object is moved on, since the caller already gave up its copy.
  Task<void> put(ContentHash hash, Object object) override { return inner_->put(hash, std::move(object)); }
  Task<void> commit() override { return inner_->commit(); }
  Task<void> rollback() override { return inner_->rollback(); }

 protected:
  // Protected so that a derived transaction can let some calls through and fail others.
  std::unique_ptr<store::Transaction> inner_;
};

// Each operation written out here goes to the owned memory store, except the subtree walk.
// Operations without an override, such as read_all or contains_all, run the version inherited from
// the base interface.
class ForwardingStore : public store::ObjectStore, public store::RefStore, public korvane_repo::query::QueryStore {
 public:
  Task<std::optional<Object>> get(ContentHash hash) const override { return inner_.get(hash); }
  Task<bool> contains(ContentHash hash) const override { return inner_.contains(hash); }
  // Hands out the memory store's own transaction. To place a fault in writes, a derived store
  // overrides this and wraps the result in a class based on ForwardingTransaction.
  Task<std::unique_ptr<store::Transaction>> transaction() const override { return inner_.transaction(); }
  Task<std::optional<store::HashedObject>> get_by_inclusive_hash(ContentHash inclusive) const override {
    return inner_.get_by_inclusive_hash(inclusive);
  }
  // Walks through this store's own get.
  std::unique_ptr<store::SubtreeStream> subtree(ContentHash root) const override {
    // Passing this store and not inner_ lets an overridden get take effect during walks as well.
    // Lookups by inclusive hash and document queries go straight to inner_, so a fault in get does
    // not reach them.
    return store::subtree_walk(*this, root);
  }

  Task<std::optional<ContentHash>> get_ref(std::string name) const override { return inner_.get_ref(std::move(name)); }
  Task<void> set_ref(std::string name, ContentHash hash) const override {
    return inner_.set_ref(std::move(name), hash);
  }
  Task<void> delete_ref(std::string name) const override { return inner_.delete_ref(std::move(name)); }
  Task<RefList> list_refs(std::string prefix) const override { return inner_.list_refs(std::move(prefix)); }
  Task<bool> cas_ref(std::string name, std::optional<ContentHash> expected, ContentHash desired) const override {
    return inner_.cas_ref(std::move(name), expected, desired);
  }

  Task<korvane_repo::query::QueryResult> query_document(ContentHash document, std::string expression,
                                                        korvane_repo::query::QueryMode mode,
                                                        korvane_repo::query::NamespaceBindings bindings) const override {
    // The expression and bindings were taken by value, so they are moved into the inner call
    // rather than copied.
    return inner_.query_document(document, std::move(expression), mode, std::move(bindings));
  }

 protected:
  // Held by value, so every forwarding store has contents of its own that end with it.
  store::memory::MemoryStore inner_;
};

}  // namespace korvane_test
