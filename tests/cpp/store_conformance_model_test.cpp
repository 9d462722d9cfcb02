// The model store and the graph generator behind the store properties.
#include <gtest/gtest.h>

#include <set>

#include "repo/store/conformance/prop_tests.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace {

using namespace korvane_repo::store;
using korvane_repo::object::ElementObject;
using korvane_repo::object::Object;
using korvane_xml::hash::ContentHash;

// Short strings stand in for content: the model files an object under the hash it is given, so
// these keys need not be the hashes of the objects put under them.
ContentHash h(std::string_view s) { return ContentHash::from_canonical(s); }

// The inclusive hash is set freely here, so that two elements can claim the same index entry.
Object element_with_inclusive(std::string_view inclusive) {
  ElementObject e;
  e.local_name = "e";
  e.inclusive_hash = h(inclusive);
  return e;
}

TEST(StoreModel, CommitAppliesPutsInOrderAndRollbackDropsThem) {
  prop_tests::StoreModel model;
  model.put(h("a"), Object(korvane_repo::object::TextObject{"first"}));
  // Both puts use one key, so the commit must apply them in order for "second" to win and leave a
  // single object.
  model.put(h("a"), Object(korvane_repo::object::TextObject{"second"}));
  model.commit();
  model.put(h("b"), Object(korvane_repo::object::TextObject{"dropped"}));
  model.rollback();
  EXPECT_TRUE(model.pending.empty());
  EXPECT_EQ(model.objects.size(), 1u);
  EXPECT_EQ(model.objects.at(h("a")), Object(korvane_repo::object::TextObject{"second"}));
}

// An overwritten element takes its index entry with it, as the stores' rows do;
// an entry another element took over stays.
TEST(StoreModel, OverwritingAnElementDropsItsIndexEntry) {
  prop_tests::StoreModel model;
  model.put(h("x"), element_with_inclusive("i1"));
  model.put(h("y"), element_with_inclusive("i2"));
  model.put(h("z"), element_with_inclusive("i2"));
  model.commit();
  // y and z both carry i2; z was put later, so the entry points to z.
  EXPECT_EQ(model.inclusive.at(h("i1")), h("x"));
  EXPECT_EQ(model.inclusive.at(h("i2")), h("z"));

  model.put(h("x"), Object(korvane_repo::object::TextObject{"text now"}));
  // y gives up i2, but that entry belongs to z by now. The model may drop an old entry only while
  // it still points to the element being overwritten, otherwise z would vanish from the index.
  model.put(h("y"), element_with_inclusive("i3"));
  model.commit();
  EXPECT_FALSE(model.inclusive.contains(h("i1")));
  EXPECT_EQ(model.inclusive.at(h("i2")), h("z"));
  EXPECT_EQ(model.inclusive.at(h("i3")), h("y"));
}

TEST(StoreModel, CompareAndSwapAndListing) {
  prop_tests::StoreModel model;
  // An expected value never matches an absent ref, while nullopt matches only an absent one. So
  // the first swap fails, the second creates HEAD, and the third fails because HEAD now exists.
  EXPECT_FALSE(model.cas_ref("HEAD", h("v"), h("n")));
  EXPECT_TRUE(model.cas_ref("HEAD", std::nullopt, h("1")));
  EXPECT_FALSE(model.cas_ref("HEAD", std::nullopt, h("2")));
  EXPECT_FALSE(model.cas_ref("HEAD", h("other"), h("2")));
  EXPECT_TRUE(model.cas_ref("HEAD", h("1"), h("2")));
  model.set_ref("refs/heads/a%b", h("x"));
  model.set_ref("refs/tags/v1.0", h("y"));
  // Deleting a ref that was never set changes nothing: HEAD, the branch and the tag still make
  // three below.
  model.delete_ref("refs/heads/never");
  EXPECT_EQ(model.list_refs("").size(), 3u);
  EXPECT_EQ(model.list_refs("refs/heads/a%").size(), 1u);
  // '%' and '_' are plain characters in a prefix. As a wildcard, '_' would match the '%' in "a%b"
  // and list one ref.
  EXPECT_EQ(model.list_refs("refs/heads/a_").size(), 0u);
  model.delete_ref("HEAD");
  EXPECT_EQ(model.list_refs("H").size(), 0u);
}

// Every listed object is reachable from the document, every link resolves,
// and no two objects share a hash.
TEST(ObjectDag, IsClosedConnectedAndDistinct) {
  const auto gen = prop_strategies::arb_object_dag();
  std::set<std::size_t> sizes;
  for (std::uint64_t seed = 0; seed < 300; ++seed) {
    proptest::Source source(seed);
    const auto [objects, root] = gen(source);
    ASSERT_FALSE(source.rejected());
    std::map<ContentHash, const Object*> by_hash;
    // emplace reports false for a hash already present, which is how a duplicate is noticed. The
    // map points into objects, which outlives it within the loop body.
    for (const auto& [hash, object] : objects) EXPECT_TRUE(by_hash.emplace(hash, &object).second) << "seed " << seed;
    ASSERT_EQ(objects.back().first, root);
    ASSERT_NE(objects.back().second.as<korvane_repo::object::DocumentObject>(), nullptr);

    std::set<ContentHash> reached;
    std::vector<ContentHash> stack{root};
    while (!stack.empty()) {
      const ContentHash hash = stack.back();
      stack.pop_back();
      // A shared object is pushed once per link but expanded only once, so reached counts distinct
      // hashes.
      if (!reached.insert(hash).second) continue;
      // Must come before the at() below, which would throw for a link that leads to no listed
      // object.
      ASSERT_TRUE(by_hash.contains(hash)) << "seed " << seed;
      const Object& object = *by_hash.at(hash);
      if (const auto* e = object.as<ElementObject>()) {
        EXPECT_EQ(e->inclusive_hash, hash);
        stack.insert(stack.end(), e->children.begin(), e->children.end());
      }
      if (const auto* d = object.as<korvane_repo::object::DocumentObject>()) {
        stack.push_back(d->root);
        stack.insert(stack.end(), d->prologue.begin(), d->prologue.end());
      }
    }
    // Each reached hash was found in the list and the listed hashes are distinct, so equal sizes
    // mean that nothing in the list is unreachable.
    EXPECT_EQ(reached.size(), objects.size()) << "seed " << seed;
    sizes.insert(objects.size());
  }
  // From two leaves under one element to six leaves, nesting and a prologue.
  EXPECT_EQ(*sizes.begin(), 5u);
  // The smallest size must be exactly 5, but the largest is only bounded from below, since it
  // depends on what the 300 seeds happen to draw.
  EXPECT_GE(*sizes.rbegin(), 11u);
}

TEST(ObjectDag, APoolThatCannotBeDistinctIsRejected) {
  // All-zero choices draw the same one-byte hash every time.
  proptest::Source zeros(std::vector<std::uint64_t>{});
  (void)prop_strategies::arb_object_dag()(zeros);
  // Rejection is recorded on the source, not in the returned value, so callers have to ask the
  // source before they use the graph, as the test above does.
  EXPECT_TRUE(zeros.rejected());
}

TEST(StoreOp, DebugForms) {
  using prop_strategies::StoreOp;
  EXPECT_EQ(StoreOp{StoreOp::CommitTx{}}.debug(), "CommitTx");
  EXPECT_EQ(StoreOp{StoreOp::ListRefs{""}}.debug(), "ListRefs(\"\")");
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ((StoreOp{StoreOp::CasRef{"HEAD", std::nullopt, h("n")}}.debug()),
            "CasRef(\"HEAD\", None, " + h("n").to_prefixed() + ")");
  EXPECT_EQ((StoreOp{StoreOp::CasRef{"HEAD", h("e"), h("n")}}.debug()),
            "CasRef(\"HEAD\", Some(" + h("e").to_prefixed() + "), " + h("n").to_prefixed() + ")");
  EXPECT_EQ((prop_strategies::AdversarialRefScenario{"refs/heads/a%b", "refs/heads/acb"}.debug()),
            "AdversarialRefScenario { adversarial_name: \"refs/heads/a%b\", decoy_name: \"refs/heads/acb\" }");
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
