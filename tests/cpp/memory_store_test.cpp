/*
 * Runs the shared store contract against MemoryStore, then tests what the contract is not relied
 * on for here: which element an inclusive hash finds when several carry it, and who shares a
 * store's state. Writes go through a transaction, put first and then commit, with block_on waiting
 * for each step.
 */
#include "repo/store/memory/memory.hpp"

#include <gtest/gtest.h>

#include "repo/runtime/runtime.hpp"
#include "support/store_contract.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace {

using korvane_repo::runtime::block_on;
using korvane_repo::store::memory::MemoryStore;
using korvane_test::element;
using korvane_test::StoreContract;
using korvane_test::h;
using korvane_test::text;

INSTANTIATE_TEST_SUITE_P(Memory, StoreContract,
                         testing::Values(korvane_test::StoreFactory{
                             "memory", [] { return korvane_test::store_under_test(std::make_shared<MemoryStore>()); }}),
                         korvane_test::store_name);

// A failed ASSERT returns from this helper only, so the calling test continues and its own checks
// run.
void put_and_commit(const MemoryStore& store, std::string_view seed, korvane_repo::object::Object object) {
  auto tx = block_on(store.transaction());
  ASSERT_TRUE(tx);
  ASSERT_TRUE(block_on((*tx)->put(h(seed), std::move(object))));
  ASSERT_TRUE(block_on((*tx)->commit()));
}

TEST(MemoryStore, LaterElementWinsTheInclusiveHash) {
  MemoryStore store;
  put_and_commit(store, "first", element("first", {}, "shared"));
  put_and_commit(store, "second", element("second", {}, "shared"));
  auto found = block_on(store.get_by_inclusive_hash(h("shared")));
  // Two layers are checked before the dereference below: the lookup must succeed, and it must have
  // found an element.
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->first, h("second"));

  // Within one batch the one put last wins.
  auto tx = block_on(store.transaction());
  ASSERT_TRUE(block_on((*tx)->put(h("third"), element("third", {}, "again"))));
  ASSERT_TRUE(block_on((*tx)->put(h("fourth"), element("fourth", {}, "again"))));
  ASSERT_TRUE(block_on((*tx)->commit()));
  EXPECT_EQ((*block_on(store.get_by_inclusive_hash(h("again"))))->first, h("fourth"));
}

TEST(MemoryStore, TransactionKeepsStateAliveAndCopiesShareIt) {
  std::unique_ptr<korvane_repo::store::Transaction> tx;
  MemoryStore survivor;
  {
    MemoryStore store;
    tx = *block_on(store.transaction());
    survivor = store;  // a copy is a second handle to the same state
  }
  // The store that opened the transaction is already destroyed here; the write must still reach
  // the state that survivor shares.
  ASSERT_TRUE(block_on(tx->put(h("late"), text("late"))));
  ASSERT_TRUE(block_on(tx->commit()));
  EXPECT_TRUE(*block_on(survivor.contains(h("late"))));

  // A separately built store must not see the write, which rules out state common to all
  // instances.
  MemoryStore unrelated;
  EXPECT_FALSE(*block_on(unrelated.contains(h("late"))));
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
