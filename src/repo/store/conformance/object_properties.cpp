// Properties of objects: storage and retrieval, transactions, the
// inclusive-hash index and subtree walks.
#include <fmt/format.h>

#include <map>
#include <set>

#include "repo/store/conformance/case_runtime.hpp"
#include "repo/store/conformance/checks.hpp"
#include "repo/store/conformance/fixtures.hpp"

namespace korvane_repo::store::prop_tests {

using namespace tests;

// The object goes in under a hash that nothing here derives from its content, so the store has to
// file it by the key it is given.
void PropStoreTester::prop_object_roundtrip(ContentHash hash, Object object) const {
  // The lambda is called on the spot and its captures are references held in a temporary closure,
  // which dies when this statement ends. The coroutine must therefore have finished by the time
  // run_case returns; the same holds for the other properties here.
  run_case([&]() -> awaitable<void> {
    co_await commit_all(*store.objects, pairs(HashedObject(hash, object)));
    check_eq(unwrap(co_await store.objects->get(hash)), std::optional(object));
  }());
}

void PropStoreTester::prop_idempotent_put(ContentHash hash, Object object) const {
  run_case([&]() -> awaitable<void> {
    auto t1 = unwrap(co_await store.objects->transaction());
    unwrap(co_await t1->put(hash, object));
    unwrap(co_await t1->commit());
    auto t2 = unwrap(co_await store.objects->transaction());
    // The hash is already committed at this point, so this put and its commit have to succeed as
    // well: unwrap would turn a "duplicate" error into a failure.
    unwrap(co_await t2->put(hash, object));
    unwrap(co_await t2->commit());
    check_eq(unwrap(co_await store.objects->get(hash)), std::optional(object));
  }());
}

void PropStoreTester::prop_contains_after_commit(ContentHash hash, Object object) const {
  run_case([&]() -> awaitable<void> {
    // The object can be moved away because only its key is looked at afterwards; the round trip
    // above has to keep its copy for the comparison.
    co_await commit_all(*store.objects, pairs(HashedObject(hash, std::move(object))));
    check(unwrap(co_await store.objects->contains(hash)), "store.contains(hash)");
  }());
}

void PropStoreTester::prop_rollback_isolation(ContentHash hash, Object object) const {
  run_case([&]() -> awaitable<void> {
    auto tx = unwrap(co_await store.objects->transaction());
    unwrap(co_await tx->put(hash, std::move(object)));
    unwrap(co_await tx->rollback());
    // This holds only if the hash was absent before the case began, as a rollback takes back no
    // more than its own put.
    check(!unwrap(co_await store.objects->contains(hash)), "!store.contains(hash)");
  }());
}

void PropStoreTester::prop_inclusive_hash_index(ContentHash hash, object::ElementObject element) const {
  // Copied before the element is moved into the commit below, so the lookup key never comes from a
  // moved-from object.
  const ContentHash inclusive = element.inclusive_hash;
  run_case([&]() -> awaitable<void> {
    co_await commit_all(*store.objects, pairs(HashedObject(hash, std::move(element))));
    const auto found =
        present(unwrap(co_await store.objects->get_by_inclusive_hash(inclusive)), texts::kInclusiveLookup);
    // The index has to lead back to the key the element was stored under, not to the inclusive
    // hash that was asked for.
    check_eq(found.first, hash);
  }());
}

// An unknown hash is an ordinary answer: get has to succeed with an empty optional, since an error
// would already fail in unwrap.
void PropStoreTester::prop_get_nonexistent(ContentHash hash) const {
  run_case(
      [&]() -> awaitable<void> { check_eq(unwrap(co_await store.objects->get(hash)), std::optional<Object>()); }());
}

void PropStoreTester::prop_transaction_atomicity(std::vector<HashedObject> objects) const {
  std::unordered_map<ContentHash, Object> reduced;
  // A hash drawn twice keeps its last object, so {h, A}, {h, B} leaves B. Without this there would
  // be two expected values for one key.
  for (auto& [hash, object] : objects) reduced.insert_or_assign(hash, std::move(object));
  // With no objects the property ends here, and the rollback half below is skipped too.
  if (reduced.empty()) return;
  run_case([&]() -> awaitable<void> {
    const auto& objs = *store.objects;
    auto t1 = unwrap(co_await objs.transaction());
    for (const auto& [hash, object] : reduced) unwrap(co_await t1->put(hash, object));
    // These reads go through the store and not through t1, which is still open. The store must
    // answer them meanwhile without showing the pending puts.
    for (const auto& [hash, object] : reduced)
      check_that(!unwrap(co_await objs.contains(hash)), texts::kVisibleBeforeCommit);
    unwrap(co_await t1->commit());
    for (const auto& [hash, object] : reduced)
      check_eq(unwrap(co_await objs.get(hash)), std::optional(object), texts::kVisibleAfterCommit);

    // A key of its own, apart from the drawn objects, so that its absence after the rollback says
    // nothing about theirs.
    const ContentHash probe = fixture("atomicity_rollback_probe");
    auto t2 = unwrap(co_await objs.transaction());
    unwrap(co_await t2->put(probe, text("should not survive rollback")));
    unwrap(co_await t2->rollback());
    check_that(!unwrap(co_await objs.contains(probe)), texts::kRolledBackVisible);
    // The second half of the check: undoing t2 must leave what t1 committed untouched, in content
    // as well as in presence.
    for (const auto& [hash, object] : reduced)
      check_eq(unwrap(co_await objs.get(hash)), std::optional(object), texts::kSurvivesRollback);
  }());
}

// Puts the same set through two transactions, first rolled back and then committed. The order
// matters, as the checks for absence would fail once the objects had been committed. An empty set
// still opens and ends both transactions.
void PropStoreTester::prop_large_transaction_atomicity(std::vector<HashedObject> objects) const {
  std::unordered_map<ContentHash, Object> reduced;
  for (auto& [hash, object] : objects) reduced.insert_or_assign(hash, std::move(object));
  const std::size_t n = reduced.size();
  // The form is passed at run time because it differs by stage. The text is built for each hash
  // checked, even when the check passes.
  const auto message = [n](std::string_view form, const ContentHash& hash) {
    return fmt::format(fmt::runtime(form), hash.to_prefixed(), n);
  };
  run_case([&]() -> awaitable<void> {
    const auto& objs = *store.objects;
    auto rolled = unwrap(co_await objs.transaction());
    for (const auto& [hash, object] : reduced) unwrap(co_await rolled->put(hash, object));
    for (const auto& [hash, object] : reduced) {
      // Either call alone is enough to count as seen; get is asked only when contains says no,
      // which catches a store whose two answers disagree.
      const bool seen = unwrap(co_await objs.contains(hash)) || unwrap(co_await objs.get(hash)).has_value();
      check_that(!seen, message(texts::kLargeBeforeCommit, hash));
    }
    unwrap(co_await rolled->rollback());
    for (const auto& [hash, object] : reduced) {
      const bool seen = unwrap(co_await objs.contains(hash)) || unwrap(co_await objs.get(hash)).has_value();
      check_that(!seen, message(texts::kLargeAfterRollback, hash));
    }
    auto committed = unwrap(co_await objs.transaction());
    for (const auto& [hash, object] : reduced) unwrap(co_await committed->put(hash, object));
    unwrap(co_await committed->commit());
    for (const auto& [hash, object] : reduced)
      check_eq(unwrap(co_await objs.get(hash)), std::optional(object), message(texts::kLargeAfterCommit, hash));
  }());
}

// Compares for equality, so the caller must pass a graph in which each object can be reached from
// root and no link leads outside the list.
void PropStoreTester::prop_subtree_completeness(std::vector<HashedObject> objects, ContentHash root) const {
  run_case([&]() -> awaitable<void> {
    co_await commit_all(*store.objects, objects);
    // Sets drop the order and any repeats of the walk; yielding an object once is the business of
    // the deduplication property below.
    std::set<ContentHash> yielded;
    const auto pairs = co_await subtree_pairs(*store.objects, root);
    for (const auto& [hash, object] : pairs) yielded.insert(hash);
    std::set<ContentHash> expected;
    for (const auto& [hash, object] : objects) expected.insert(hash);
    check_eq(yielded, expected);
  }());
}

void PropStoreTester::prop_subtree_deduplication(std::string leaf_text) const {
  const ContentHash leaf = fixture(leaf_text);
  const ContentHash a = fixture("prop_diamond_a");
  const ContentHash b = fixture("prop_diamond_b");
  const ContentHash root = fixture("prop_diamond_root");
  const ContentHash doc = fixture("prop_diamond_doc");
  // The document leads to root, root to a and b, and both of these to the same leaf. The leaf can
  // thus be reached by two paths, yet must be yielded once among the five objects.
  auto diamond = pairs(HashedObject(leaf, text(leaf_text)), HashedObject(a, element("a", {leaf}, a)),
                       HashedObject(b, element("b", {leaf}, b)), HashedObject(root, element("root", {a, b}, root)),
                       HashedObject(doc, document(root)));
  run_case([&]() -> awaitable<void> {
    co_await commit_all(*store.objects, diamond);
    const auto walked = co_await subtree_pairs(*store.objects, doc);
    check_walked_once(walked, diamond, texts::kSharedLeaf);
  }());
}

void PropStoreTester::prop_subtree_missing_object(ContentHash missing) const {
  const ContentHash parent = fixture("prop_subtree_parent_missing");
  const ContentHash doc = fixture("prop_subtree_doc_missing");
  // The parent links to a hash that is left out of the commit, so the caller must pass one that
  // the store does not hold.
  auto objects = pairs(HashedObject(parent, element("root", {missing}, parent)), HashedObject(doc, document(parent)));
  run_case([&]() -> awaitable<void> {
    co_await commit_all(*store.objects, std::move(objects));
    bool errored = false;
    const auto items = co_await subtree_items(*store.objects, doc);
    // One failed item is enough. Neither its position nor the items yielded around it are checked.
    for (const auto& item : items) errored = errored || !item;
    check_that(errored, texts::kMissingObject);
  }());
}

}  // namespace korvane_repo::store::prop_tests
