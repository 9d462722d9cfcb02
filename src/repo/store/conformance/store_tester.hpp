// The deterministic store tests: twenty fixed examples that every store must
// pass, each run against a fresh, empty store. A test returns when every check
// holds and otherwise throws CaseFailure with its failure text (checks.hpp);
// run_test (suites.hpp) turns that into a result.
#pragma once

#include "repo/store/conformance/test_store.hpp"

namespace korvane_repo::store::tests {

class StoreTester {
 public:
  explicit StoreTester(TestStore store) : store(std::move(store)) {}

  // Objects, transactions, the inclusive-hash index and refs.
  awaitable<void> test_put_and_get() const;
  awaitable<void> test_contains_after_commit() const;
  awaitable<void> test_rollback_discards() const;
  awaitable<void> test_inclusive_hash_index() const;
  awaitable<void> test_cas_ref_create_if_absent() const;
  awaitable<void> test_cas_ref_swap() const;
  awaitable<void> test_cas_ref_reject_mismatch() const;
  awaitable<void> test_list_refs_with_prefix() const;
  awaitable<void> test_delete_ref() const;
  awaitable<void> test_roundtrip_all_object_types() const;

  // Subtree walks.
  awaitable<void> test_subtree_document() const;
  awaitable<void> test_subtree_commit() const;
  awaitable<void> test_subtree_diamond_dag() const;
  awaitable<void> test_subtree_tag() const;
  awaitable<void> test_subtree_mixed_content() const;
  awaitable<void> test_subtree_missing_object() const;
  awaitable<void> test_subtree_empty_element() const;
  awaitable<void> test_subtree_nonexistent_root() const;
  awaitable<void> test_subtree_tree() const;
  awaitable<void> test_subtree_tree_shared_elements() const;

  TestStore store;
};

}  // namespace korvane_repo::store::tests
