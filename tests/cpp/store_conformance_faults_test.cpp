// The suites catch real faults: a store with one deliberate fault fails the
// tests and properties that guard against it, with their exact texts, passes
// the rest, and the property engine shrinks the failing input to a small one.
#include <gtest/gtest.h>

#include <set>

#include "repo/store/conformance/suites.hpp"
#include "repo/store/memory/memory.hpp"
#include "repo/store/proptest/show.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace {

using namespace korvane_repo::store;
using boost::asio::awaitable;
using korvane_repo::error::Error;
using korvane_repo::error::Result;
using korvane_repo::object::Object;
using korvane_xml::hash::ContentHash;

// Each flag turns on one deviation in BrokenStore. With all of them false, every call goes
// unchanged to the memory store inside it.
struct Faults {
  bool list_refs_ignores_prefix = false;
  bool rollback_keeps_puts = false;
  bool subtree_repeats_shared = false;
};

// Pushes an object's links; nothing remembers what was visited, so a shared
// object comes once per path.
class RepeatingWalk final : public SubtreeStream {
 public:
  // The walk keeps only a reference, so the store must outlive the stream. The stack starts with
  // the root, which is therefore the first item yielded.
  RepeatingWalk(const ObjectStore& store, ContentHash root) : store_(store), stack_{root} {}

  awaitable<std::optional<SubtreeItem>> next() override {
    if (stack_.empty()) co_return std::nullopt;
    // Taking from the back makes the walk depth-first: of an element's children, the last one
    // pushed comes out first, with everything below it, before its siblings.
    const ContentHash hash = stack_.back();
    stack_.pop_back();
    auto found = co_await store_.get(hash);
    if (!found || !*found) {
      // A failed read and a missing object both end the walk. Emptying the stack here makes the
      // next call return nullopt, so the error is yielded once and nothing follows it.
      stack_.clear();
      co_return SubtreeItem(std::unexpect, found ? Error::not_found(hash) : found.error());
    }
    // The reference points into found, which lives in the coroutine frame until the last co_return
    // has copied the object into the item.
    const Object& object = **found;
    if (const auto* e = object.as<korvane_repo::object::ElementObject>())
      stack_.insert(stack_.end(), e->children.begin(), e->children.end());
    if (const auto* d = object.as<korvane_repo::object::DocumentObject>()) stack_.push_back(d->root);
    if (const auto* t = object.as<korvane_repo::object::TreeObject>())
      for (const auto& entry : t->entries) stack_.push_back(entry.document);
    if (const auto* c = object.as<korvane_repo::object::CommitObject>()) stack_.push_back(c->tree);
    if (const auto* t = object.as<korvane_repo::object::TagObject>()) stack_.push_back(t->target);
    co_return SubtreeItem(std::in_place, hash, object);
  }

 private:
  const ObjectStore& store_;
  std::vector<ContentHash> stack_;
};

// Forwards puts and commits as they are but turns a rollback into a commit, so objects the caller
// meant to discard become readable. It owns the inner transaction. Only an explicit rollback()
// call is altered; destroying the wrapper just destroys the inner transaction.
class CommittingRollback final : public Transaction {
 public:
  explicit CommittingRollback(std::unique_ptr<Transaction> inner) : inner_(std::move(inner)) {}
  awaitable<Result<void>> put(ContentHash hash, Object object) override { return inner_->put(hash, std::move(object)); }
  awaitable<Result<void>> commit() override { return inner_->commit(); }
  awaitable<Result<void>> rollback() override { return inner_->commit(); }

 private:
  std::unique_ptr<Transaction> inner_;
};

// A memory store with the chosen faults.
class BrokenStore final : public ObjectStore, public RefStore {
 public:
  explicit BrokenStore(Faults faults) : faults_(faults) {}

  awaitable<Result<std::optional<Object>>> get(ContentHash hash) const override { return inner_.get(hash); }
  awaitable<Result<bool>> contains(ContentHash hash) const override { return inner_.contains(hash); }
  awaitable<Result<std::unique_ptr<Transaction>>> transaction() const override {
    auto tx = co_await inner_.transaction();
    // Wraps only a transaction that was really opened; an error from the memory store falls
    // through to the return below unchanged.
    if (tx && faults_.rollback_keeps_puts) co_return std::make_unique<CommittingRollback>(std::move(*tx));
    co_return tx;
  }
  awaitable<Result<std::optional<HashedObject>>> get_by_inclusive_hash(ContentHash inclusive) const override {
    return inner_.get_by_inclusive_hash(inclusive);
  }
  std::unique_ptr<SubtreeStream> subtree(ContentHash root) const override {
    // The walk reads inner_, a member of this store, so the stream must not be used after the
    // BrokenStore is gone.
    if (faults_.subtree_repeats_shared) return std::make_unique<RepeatingWalk>(inner_, root);
    return inner_.subtree(root);
  }

  awaitable<Result<std::optional<ContentHash>>> get_ref(std::string name) const override {
    return inner_.get_ref(std::move(name));
  }
  awaitable<Result<void>> set_ref(std::string name, ContentHash hash) const override {
    return inner_.set_ref(std::move(name), hash);
  }
  awaitable<Result<void>> delete_ref(std::string name) const override { return inner_.delete_ref(std::move(name)); }
  awaitable<Result<std::vector<std::pair<std::string, ContentHash>>>> list_refs(std::string prefix) const override {
    // With the fault the caller's prefix is dropped and an empty one is passed on, so refs outside
    // the prefix are listed as well: three instead of two in test_list_refs_with_prefix.
    return inner_.list_refs(faults_.list_refs_ignores_prefix ? std::string() : std::move(prefix));
  }
  awaitable<Result<bool>> cas_ref(std::string name, std::optional<ContentHash> expected,
                                  ContentHash desired) const override {
    return inner_.cas_ref(std::move(name), expected, desired);
  }

 private:
  Faults faults_;
  memory::MemoryStore inner_;
};

tests::StoreFactory broken(Faults faults) {
  // The faults are captured by value, so the factory may outlive the caller's Faults. Each call
  // builds a new store, which starts without what earlier ones held.
  return [faults] { return tests::TestStore::of(std::make_shared<BrokenStore>(faults)); };
}

// The failing deterministic tests and their texts.
std::map<std::string, std::string> failures(const Faults& faults) {
  // Keyed by test name, so comparing the whole map checks two things at once: the listed tests
  // fail with these texts, and no other test fails. A failure without a text is kept as an empty
  // string.
  std::map<std::string, std::string> out;
  for (const auto& result : tests::run_deterministic_tests(broken(faults))) {
    if (!result.passed) out[result.name] = result.error.value_or("");
  }
  return out;
}

// The fixed seed makes the generated cases, and so the shrunk input, the same on each run, which
// the exact texts below depend on. An unknown name is reported as a test failure and yields a
// default report, so the caller still runs on.
proptest::Report run_property(const Faults& faults, std::string_view name, std::uint32_t cases = 64,
                              std::uint32_t shrink_runs = 1024) {
  for (const auto& property : tests::store_properties())
    if (property.name == name)
      return property.run(broken(faults), {.cases = cases, .seed = 7, .max_shrink_runs = shrink_runs});
  ADD_FAILURE() << "no property " << name;
  return {};
}

// The number of items of the one list in a debug form "([a, b(..), ..])".
std::size_t top_level_items(const std::string& form) {
  // Starts at one because n items have n - 1 separating commas, so an empty list would also count
  // as one. For "([a, b(c, d)])" the comma after a is at depth 2 and counts, the one between c and
  // d is at depth 3 and does not, giving 2.
  std::size_t items = 1;
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < form.size(); ++i) {
    const char c = form[i];
    if (quoted) {
      // Skips the escaped character, so that an escaped quote does not end the string and let
      // commas or brackets inside it count.
      if (c == '\\')
        ++i;
      else if (c == '"')
        quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      --depth;
    } else if (c == ',' && depth == 2) {
      // Depth 1 is the outer parenthesis and depth 2 the list itself; commas at other depths
      // separate tuple parts or the arguments of an item.
      ++items;
    }
  }
  return items;
}

// The simplest hash the generator draws: SHA-256 of one zero byte.
std::string zero_hash() {
  const std::uint8_t zero = 0;
  // Built through the hash's own debug form, so the expected texts below follow that form if it
  // changes.
  return ContentHash::from_canonical(std::span<const std::uint8_t>(&zero, 1)).debug();
}

TEST(BrokenStore, ListRefsIgnoringThePrefix) {
  const Faults faults{.list_refs_ignores_prefix = true};
  auto failed = failures(faults);
  // extract takes the entry out of the map, so the size checked next counts only the remaining
  // failures.
  EXPECT_EQ(failed.extract("test_list_refs_with_prefix").mapped(),
            "assertion `left == right` failed\n  left: 3\n right: 2");
  // Of the further cases, the listings among names differing in case and among unusual names.
  EXPECT_EQ(failed.size(), 2u);
  EXPECT_TRUE(failed["test_ref_names_differing_in_case"].starts_with(
      "assertion `left == right` failed: list_refs(\"refs/heads/M\") among names differing only in case"));
  EXPECT_EQ(failed["test_list_refs_of_many_and_unusual_names"],
            "list_refs(\"refs/heads/\") listed refs outside the prefix: HEAD, refs/tags/\u00df");

  // The two names differ only where one has '%' and the other 'a'. Without the prefix filter the
  // decoy is listed too, so the property's wildcard message appears although no wildcard matching
  // is involved.
  const auto adversarial = run_property(faults, "prop_list_refs_adversarial");
  EXPECT_EQ(adversarial.status, proptest::Status::Failed);
  EXPECT_EQ(adversarial.text(),
            "Test failed: list_refs(\"refs/heads/a%a\") returned \"refs/heads/aaa\" which doesn't start with prefix "
            "(LIKE wildcard false positive!).\nminimal failing input: (AdversarialRefScenario { adversarial_name: "
            "\"refs/heads/a%a\", decoy_name: \"refs/heads/aaa\" }, " +
                zero_hash() + ")");

  const auto prefix = run_property(faults, "prop_list_refs_prefix");
  EXPECT_EQ(prefix.text(),
            "Test failed: assertion `left == right` failed\n  left: 2\n right: 1.\n"
            "minimal failing input: ([\"a\", \"a\"], [\"a\"], " +
                zero_hash() + ")");
}

TEST(BrokenStore, ModelCatchesListRefsIgnoringThePrefix) {
  // The limit of 300 shrink runs has to be enough to reach the ten-operation sequence asserted
  // below; lowering it can leave a longer one.
  const auto model = run_property({.list_refs_ignores_prefix = true}, "prop_model_consistency", 16, 300);
  EXPECT_EQ(model.status, proptest::Status::Failed);
  // Only the start is compared, because the rest of the message depends on the prefix that was
  // drawn.
  EXPECT_TRUE(model.reason.starts_with("assertion `left == right` failed: list_refs(")) << model.reason;
  // Shrunk to the shortest sequence the generator makes.
  EXPECT_EQ(top_level_items(model.minimal_input), 10u) << model.minimal_input;
}

TEST(BrokenStore, RollbackKeepingPuts) {
  const Faults faults{.rollback_keeps_puts = true};
  // The whole map is compared, so a further test that begins to notice this fault fails here until
  // it is added.
  EXPECT_EQ(failures(faults),
            (std::map<std::string, std::string>{
                {"test_rollback_discards", "assertion failed: !store.contains(hash)"},
                {"test_rollback_keeps_committed_objects",
                 "assertion `left == right` failed: a committed object reads otherwise once put again in a "
                 "transaction that was rolled back\n  left: Some(Text(TextObject { content: \"rolled back\" }))\n"
                 " right: Some(Text(TextObject { content: \"committed, then put again\" }))"},
                {"test_rollback_undoes_index_entries",
                 "the inclusive-hash index still answers for an element whose put was rolled back"},
                {"test_uncommitted_puts_stay_hidden", "get finds an object put in a transaction that was rolled back"},
            }));

  const auto isolation = run_property(faults, "prop_rollback_isolation");
  EXPECT_EQ(isolation.status, proptest::Status::Failed);
  EXPECT_EQ(isolation.reason, "assertion failed: !store.contains(hash)");
  // Every part of the object at its simplest.
  EXPECT_EQ(isolation.minimal_input, "(" + zero_hash() +
                                         ", Element(ElementObject { local_name: \"a\", namespace_uri: None, "
                                         "namespace_prefix: None, extra_namespaces: [], attributes: [], children: [], "
                                         "inclusive_hash: " +
                                         zero_hash() + " }))");

  // No shrink runs are allowed, so the reason comes from the case as it was drawn. Only the reason
  // is checked, not the input.
  const auto atomicity = run_property(faults, "prop_transaction_atomicity", 64, 0);
  EXPECT_EQ(atomicity.reason, "rolled-back object should NOT be visible");
}

TEST(BrokenStore, SubtreeRepeatingSharedObjects) {
  const Faults faults{.subtree_repeats_shared = true};
  // Reaching a shared object again also walks everything below it again, so the surplus can be
  // more than one: the diamond gives 6 items for 5 objects, the tree 7 for 5.
  EXPECT_EQ(
      failures(faults),
      (std::map<std::string, std::string>{
          {"test_subtree_diamond_dag",
           "assertion `left == right` failed: shared text node must appear once, not twice\n  left: 6\n right: 5"},
          {"test_subtree_tree_shared_elements",
           "assertion `left == right` failed: shared element must appear once\n  left: 7\n right: 5"},
      }));

  const auto dedup = run_property(faults, "prop_subtree_deduplication");
  EXPECT_EQ(dedup.text(),
            "Test failed: assertion `left == right` failed: shared leaf must appear once, not twice\n  left: 6\n"
            " right: 5.\nminimal failing input: (\"a\")");
}

TEST(BrokenStore, FactoryErrorsEndTheDeterministicRunAndFailEachCase) {
  // The lambda returns a bare std::unexpected, which StoreFactory converts to its own result type,
  // so no store is ever made.
  const tests::StoreFactory failing = [] { return std::unexpected(std::string("no store today")); };
  const auto results = tests::run_deterministic_tests(failing);
  // The run stops at the first test that gets no store. One result comes back, named after that
  // test, rather than one failure per test.
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].name, "test_put_and_get");
  EXPECT_EQ(results[0].error, "factory error: no store today");

  // A property reports the factory's error as its reason, with the same "factory error: " prefix
  // as the deterministic run.
  const auto report = tests::store_properties()[0].run(failing, {.cases = 8, .seed = 1});
  EXPECT_EQ(report.reason, "factory error: no store today");
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
