// The store properties: laws checked on generated inputs, one case per call,
// each case on a fresh store and a runtime of its own. A case returns when it
// holds and otherwise throws CaseFailure with its reason (checks.hpp).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "repo/runtime/runtime.hpp"
#include "repo/store/conformance/prop_strategies.hpp"
#include "repo/store/conformance/test_store.hpp"

namespace korvane_repo::store::prop_tests {

using prop_strategies::AdversarialRefScenario;
using prop_strategies::StoreOp;

// A new multi-threaded runtime; failing to build one fails the case.
std::unique_ptr<runtime::Runtime> rt();

// What a correct store holds after a sequence of operations. The maps
// iterate in no fixed order.
struct StoreModel {
  std::vector<HashedObject> pending;
  std::unordered_map<ContentHash, Object> objects;
  std::unordered_map<std::string, ContentHash> refs;
  std::unordered_map<ContentHash, ContentHash> inclusive;  // element's inclusive hash -> hash put under

  void put(ContentHash hash, Object object);
  // Applies the pending puts in order (a later put of a hash wins) and empties them.
  // An object replaced under its hash takes its index entry with it.
  void commit();
  void rollback();
  void set_ref(std::string name, ContentHash hash);
  void delete_ref(const std::string& name);
  // Sets the ref and returns true when its value equals `expected` (both absent, or equal).
  bool cas_ref(std::string name, std::optional<ContentHash> expected, ContentHash new_hash);
  // Refs whose name begins with `prefix` byte for byte, in no fixed order.
  std::vector<std::pair<std::string, ContentHash>> list_refs(const std::string& prefix) const;
};

class PropStoreTester {
 public:
  explicit PropStoreTester(tests::TestStore store) : store(std::move(store)) {}

  // Objects.
  void prop_object_roundtrip(ContentHash hash, Object object) const;
  void prop_idempotent_put(ContentHash hash, Object object) const;
  void prop_contains_after_commit(ContentHash hash, Object object) const;
  void prop_rollback_isolation(ContentHash hash, Object object) const;
  void prop_inclusive_hash_index(ContentHash hash, object::ElementObject element) const;
  void prop_get_nonexistent(ContentHash hash) const;
  void prop_transaction_atomicity(std::vector<HashedObject> objects) const;
  void prop_subtree_completeness(std::vector<HashedObject> objects, ContentHash root) const;
  void prop_subtree_deduplication(std::string leaf_text) const;
  void prop_subtree_missing_object(ContentHash missing) const;

  // Refs.
  void prop_ref_roundtrip(std::string name, ContentHash hash) const;
  void prop_ref_delete(std::string name, ContentHash hash) const;
  void prop_cas_create(std::string name, ContentHash hash) const;
  void prop_cas_swap(std::string name, ContentHash h1, ContentHash h2) const;
  void prop_cas_reject(std::string name, ContentHash h1, ContentHash h2, ContentHash h3) const;
  void prop_list_refs_prefix(std::vector<std::string> heads, std::vector<std::string> tags, ContentHash hash) const;
  void prop_ref_independence(std::string a, std::string b, ContentHash ha, ContentHash hb) const;
  void prop_ref_overwrite(std::string name, ContentHash h1, ContentHash h2) const;
  void prop_list_refs_adversarial(AdversarialRefScenario scenario, ContentHash hash) const;
  void prop_cas_linearizability(std::string name, ContentHash h1, ContentHash h2) const;

  // The store against the model, operation by operation.
  void prop_model_consistency(std::vector<StoreOp> ops) const;
  // The store holds what the model holds: the first five objects, every ref, every index entry.
  awaitable<void> verify_model(const StoreModel& model) const;

  // Further properties. A transaction of up to a few hundred puts: none read
  // before commit or after rollback, all after a commit.
  void prop_large_transaction_atomicity(std::vector<HashedObject> objects) const;

  tests::TestStore store;
};

}  // namespace korvane_repo::store::prop_tests
