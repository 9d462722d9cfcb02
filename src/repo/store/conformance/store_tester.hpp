// The deterministic store tests: twenty fixed examples and further cases of
// faults the examples miss, which every store must pass, each run against a
// fresh, empty store. A test returns when every check holds and otherwise throws CaseFailure with its failure text (checks.hpp);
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

  // Faults the examples miss: reads of an open or rolled-back transaction,
  // volume, hashes sharing a long prefix or suffix, near ref names, the index
  // on rollback and on a later element, a later put under a stored hash,
  // committed objects put again and rolled back, large contents, non-ASCII
  // paths and repeated links, and listings of many and unusual ref names.
  awaitable<void> test_uncommitted_puts_stay_hidden() const;
  awaitable<void> test_volume_roundtrip() const;
  awaitable<void> test_hashes_sharing_a_long_prefix() const;
  awaitable<void> test_delete_ref_keeps_longer_names() const;
  awaitable<void> test_ref_names_differing_in_case() const;
  awaitable<void> test_rollback_undoes_index_entries() const;
  awaitable<void> test_later_put_wins() const;
  awaitable<void> test_rollback_keeps_committed_objects() const;
  awaitable<void> test_hashes_sharing_a_long_suffix() const;
  awaitable<void> test_index_follows_the_later_element() const;
  awaitable<void> test_large_contents() const;
  awaitable<void> test_roundtrip_paths_and_repeated_links() const;
  awaitable<void> test_list_refs_of_many_and_unusual_names() const;

  // Two callers at once, which the tests above never are: transactions open
  // side by side, and compare-and-swaps of one ref from two threads.
  awaitable<void> test_transactions_open_at_once() const;
  awaitable<void> test_cas_from_two_threads() const;

  TestStore store;
};

}  // namespace korvane_repo::store::tests
