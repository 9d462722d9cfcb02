/*
 * Passes object-store calls on to a wrapped store while recording puts and commits and failing the
 * chosen ones. Every transaction it opens wraps an inner one and shares a single State with the
 * store, so puts are counted across transactions. The mutex in State guards the lists and
 * counters. An injected failure returns before the inner transaction is called, so the wrapped
 * store never sees that put or commit.
 */
#include "support/faulty_store.hpp"

#include "repo/store/subtree_walk.hpp"

namespace korvane_test {

namespace {

using korvane_repo::error::Error;
using korvane_repo::error::Result;

class FaultyTransaction final : public korvane_repo::store::Transaction {
 public:
  FaultyTransaction(std::unique_ptr<Transaction> inner, std::shared_ptr<FaultyStore::State> state)
      : inner_(std::move(inner)), state_(std::move(state)) {}

  boost::asio::awaitable<Result<void>> put(korvane_xml::hash::ContentHash hash,
                                           korvane_repo::object::Object object) override {
    bool fail = false;
    {
      // The guard's block ends before the co_await, so the mutex is not held while the coroutine
      // is suspended.
      std::lock_guard guard(state_->lock);
      state_->puts.push_back(hash);
      // The hash is recorded first, so the count includes this put: with fail_put_at 2 the second
      // put fails and the third goes through. An unset fail_put_at equals no count.
      fail = state_->faults.fail_put_at == static_cast<int>(state_->puts.size());
    }
    if (fail) co_return std::unexpected(Error::storage("injected put failure"));
    co_return co_await inner_->put(hash, std::move(object));
  }

  boost::asio::awaitable<Result<void>> commit() override {
    bool fail = false;
    {
      std::lock_guard guard(state_->lock);
      // Counted before the fault is applied, so commits() includes failed attempts.
      ++state_->commits;
      fail = state_->faults.fail_commit;
    }
    if (fail) co_return std::unexpected(Error::storage("injected commit failure"));
    co_return co_await inner_->commit();
  }

  boost::asio::awaitable<Result<void>> rollback() override { co_return co_await inner_->rollback(); }

 private:
  std::unique_ptr<Transaction> inner_;
  // Shared ownership keeps the counters valid for a transaction that outlives its store.
  std::shared_ptr<FaultyStore::State> state_;
};

}  // namespace

// The wrapped store is held by reference and must outlive this one.
FaultyStore::FaultyStore(const korvane_repo::store::ObjectStore& inner, Faults faults)
    : inner_(inner), state_(std::make_shared<State>()) {
  state_->faults = faults;
}

std::vector<korvane_xml::hash::ContentHash> FaultyStore::puts() const {
  std::lock_guard guard(state_->lock);
  return state_->puts;
}

int FaultyStore::commits() const {
  std::lock_guard guard(state_->lock);
  return state_->commits;
}

boost::asio::awaitable<Result<std::optional<korvane_repo::object::Object>>> FaultyStore::get(
    korvane_xml::hash::ContentHash hash) const {
  co_return co_await inner_.get(hash);
}

boost::asio::awaitable<Result<bool>> FaultyStore::contains(korvane_xml::hash::ContentHash hash) const {
  co_return co_await inner_.contains(hash);
}

boost::asio::awaitable<Result<std::unique_ptr<korvane_repo::store::Transaction>>> FaultyStore::transaction() const {
  auto inner = co_await inner_.transaction();
  if (!inner) co_return std::unexpected(std::move(inner.error()));
  co_return std::make_unique<FaultyTransaction>(std::move(*inner), state_);
}

boost::asio::awaitable<Result<std::optional<korvane_repo::store::HashedObject>>> FaultyStore::get_by_inclusive_hash(
    korvane_xml::hash::ContentHash inclusive) const {
  co_return co_await inner_.get_by_inclusive_hash(inclusive);
}

std::unique_ptr<korvane_repo::store::SubtreeStream> FaultyStore::subtree(korvane_xml::hash::ContentHash root) const {
  // Walks over this store rather than asking the inner one for its own stream.
  return korvane_repo::store::subtree_walk(*this, root);
}

}  // namespace korvane_test
