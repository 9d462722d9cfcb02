/*
 * Checks how short branch and tag names turn into full ref names and back, against an in-memory
 * store. Each test that needs a store builds its own, fills it with set_ref or set_head, and runs
 * the asynchronous calls to their end with block_on, so no state passes between tests.
 */
#include "repo/store/refs.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "repo/runtime/runtime.hpp"
#include "repo/store/memory/memory.hpp"
#include "support/store_contract.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace {

using korvane_repo::runtime::block_on;
using korvane_repo::store::memory::MemoryStore;
using korvane_test::h;
namespace refs = korvane_repo::refs;

// Sorting both sides keeps the comparisons independent of the order in which the store lists its
// refs.
refs::NamedRefs sorted(refs::NamedRefs list) {
  std::ranges::sort(list);
  return list;
}

TEST(Refs, NamesJoinThePrefixUnchanged) {
  // Names are neither checked nor normalised: an empty one gives the bare prefix, and one that
  // already has the prefix gets it again.
  const std::vector<std::pair<std::string, std::string>> branches = {
      {"main", "refs/heads/main"}, {"", "refs/heads/"}, {"feature/x y", "refs/heads/feature/x y"},
      {"refs/heads/x", "refs/heads/refs/heads/x"}, {"Main", "refs/heads/Main"}};
  for (const auto& [name, ref] : branches) EXPECT_EQ(refs::branch_ref(name), ref);
  EXPECT_EQ(refs::tag_ref("list_v1"), "refs/tags/list_v1");
  EXPECT_EQ(refs::tag_ref(""), "refs/tags/");
}

TEST(Refs, AbsenceIsNoneAndHeadIsAPlainRef) {
  MemoryStore store;
  // An absent ref is a successful empty result; an error would not compare equal to nullopt.
  EXPECT_EQ(block_on(refs::get_branch(store, "main")), std::nullopt);
  EXPECT_EQ(block_on(refs::resolve_head(store)), std::nullopt);
  ASSERT_TRUE(block_on(store.set_ref("refs/heads/main", h("c1"))));
  EXPECT_EQ(block_on(refs::get_branch(store, "main")), h("c1"));
  // HEAD takes any hash, stored or not, and is not a branch.
  ASSERT_TRUE(block_on(refs::set_head(store, h("nowhere"))));
  EXPECT_EQ(block_on(refs::resolve_head(store)), h("nowhere"));
  // The lookup goes to refs/heads/HEAD, which was not set.
  EXPECT_EQ(block_on(refs::get_branch(store, "HEAD")), std::nullopt);
  EXPECT_EQ(block_on(store.get_ref("HEAD")), h("nowhere"));
}

TEST(Refs, ListingCutsThePrefixOnceAndKeepsEveryEntry) {
  MemoryStore store;
  // list_dev is both a branch and a tag, with different hashes, so mixing the two listings would
  // show.
  for (const auto& [name, seed] : std::vector<std::pair<std::string, std::string>>{
           {"refs/heads/list_main", "m"},
           {"refs/heads/list_dev", "d"},
           {"refs/tags/list_v1", "t"},
           {"refs/tags/list_dev", "td"},
           {"HEAD", "m"},
           {"refs/heads/", "empty"},
           {"refs/heads/refs/heads/x", "x"},
           {"refs/other", "o"}}) {
    ASSERT_TRUE(block_on(store.set_ref(name, h(seed))));
  }
  const auto branches = block_on(refs::list_branches(store));
  ASSERT_TRUE(branches);
  // refs/heads/refs/heads/x loses one prefix only, and refs/heads/ leaves an empty name that is
  // still listed.
  EXPECT_EQ(sorted(*branches), sorted({{"list_main", h("m")},
                                       {"list_dev", h("d")},
                                       {"", h("empty")},
                                       {"refs/heads/x", h("x")}}));
  const auto tags = block_on(refs::list_tags(store));
  ASSERT_TRUE(tags);
  EXPECT_EQ(sorted(*tags), sorted({{"list_v1", h("t")}, {"list_dev", h("td")}}));
  EXPECT_EQ(block_on(refs::list_branches(MemoryStore())), refs::NamedRefs{});
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
