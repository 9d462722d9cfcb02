// Generators of the store properties' inputs: hashes, ref names, objects of
// every kind (each paired with a hash drawn independently of it), object
// graphs whose links all resolve, adversarial ref names and operation sequences.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "repo/model/object.hpp"
#include "repo/store/proptest/gen.hpp"
#include "repo/store/proptest/show.hpp"
#include "repo/store/store.hpp"

namespace korvane_repo::store::prop_strategies {

using proptest::Gen;

// Two branch names: one holding "%", and one that "%"-as-wildcard matching of
// the first as a prefix would take for it.
struct AdversarialRefScenario {
  std::string adversarial_name;
  std::string decoy_name;

  // "AdversarialRefScenario { adversarial_name: \"..\", decoy_name: \"..\" }"
  std::string debug() const;
  friend bool operator==(const AdversarialRefScenario&, const AdversarialRefScenario&) = default;
};

// One step of the model property.
struct StoreOp {
  struct Put {
    ContentHash hash;
    Object object;
  };
  struct CommitTx {};
  struct RollbackTx {};
  struct SetRef {
    std::string name;
    ContentHash hash;
  };
  struct DeleteRef {
    std::string name;
  };
  struct CasRef {
    std::string name;
    std::optional<ContentHash> expected;
    ContentHash new_hash;
  };
  struct ListRefs {
    std::string prefix;
  };
  std::variant<Put, CommitTx, RollbackTx, SetRef, DeleteRef, CasRef, ListRefs> value;

  // "CommitTx", "SetRef(\"HEAD\", sha256:..)", "CasRef(\"HEAD\", Some(sha256:..), sha256:..)", ...
  std::string debug() const;
};

// SHA-256 of 1 to 63 random bytes.
Gen<ContentHash> arb_content_hash();
// "refs/heads/[a-z]{1,10}", "refs/tags/v[0-9]{1,2}.[0-9]{1,2}" or "HEAD", equally likely.
Gen<std::string> arb_ref_name();
// 1 to 8 characters: lowercase letters mostly, some "_" and "%" (wildcards of
// SQL patterns) and some beyond ASCII.
Gen<std::string> arb_branch_name();
// Children of 0 to 2 hashes, the first sometimes repeated at the end.
Gen<object::ElementObject> arb_element_object();
// An object of one of the eight kinds, equally likely, under an unrelated hash;
// tree paths include non-ASCII ones.
Gen<HashedObject> arb_object();
// Leaves, elements, a root, an optional prologue and a document, every link
// resolving inside the list and every object reachable; all hashes distinct.
// The second value is the document's hash.
Gen<std::pair<std::vector<HashedObject>, ContentHash>> arb_object_dag();
Gen<AdversarialRefScenario> arb_adversarial_ref_scenario();
// Puts sometimes go under hashes shared by the whole sequence.
Gen<StoreOp> arb_store_op();
// 10 to 49 operations.
Gen<std::vector<StoreOp>> arb_op_sequence();

}  // namespace korvane_repo::store::prop_strategies

// A generated element shows as "ElementObject { .. }".
template <>
struct korvane_repo::store::proptest::detail::Shower<korvane_repo::object::ElementObject> {
  static std::string of(const korvane_repo::object::ElementObject& element);
};
