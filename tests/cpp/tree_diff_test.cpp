/*
 * Checks how two trees are compared into a list of added, removed and modified paths. Each case
 * builds both trees from path and seed pairs, and the expected changes hash the same seeds, so
 * equal seeds stand for equal content. The order of the changes is part of what is checked.
 */
#include "repo/documents/diff.hpp"

#include <gtest/gtest.h>

namespace {
namespace KORVANE_TEST_FILE {

namespace {

using korvane_repo::diff::Added;
using korvane_repo::diff::FileChange;
using korvane_repo::diff::Modified;
using korvane_repo::diff::Removed;
using korvane_repo::object::TreeObject;
using korvane_xml::hash::ContentHash;

// Turns a short seed into a content hash, so cases can write "1" in place of real content.
ContentHash h(std::string_view seed) { return ContentHash::from_canonical(seed); }

// Entries as "path=seed", kept in the given (stored) order.
TreeObject tree(std::initializer_list<std::pair<const char*, const char*>> entries) {
  TreeObject t;
  for (const auto& [path, seed] : entries) t.entries.push_back({path, h(seed)});
  return t;
}

struct Case {
  const char* label;
  TreeObject old_tree;
  TreeObject new_tree;
  std::vector<FileChange> expected;
};

// Old entries are reported first in stored order, then additions in the new tree's order. With
// repeated paths, old a=1 and a=2 are both compared with the first new a=1: the first is equal,
// the second gives Modified from 2 to 1, and the new a=3 is not reported because its path exists
// in the old tree.
TEST(DiffTrees, ComparesByPathInStoredOrder) {
  const Case cases[] = {
      {"equal trees", tree({{"a", "1"}, {"b", "2"}}), tree({{"a", "1"}, {"b", "2"}}), {}},
      {"empty old", tree({}), tree({{"b", "2"}, {"a", "1"}}), {Added{"b", h("2")}, Added{"a", h("1")}}},
      {"empty new", tree({{"b", "2"}, {"a", "1"}}), tree({}), {Removed{"b", h("2")}, Removed{"a", h("1")}}},
      {"moved, no rename detection", tree({{"a", "1"}}), tree({{"b", "1"}}), {Removed{"a", h("1")}, Added{"b", h("1")}}},
      {"additions come last",
       tree({{"a", "1"}, {"c", "3"}}),
       tree({{"b", "2"}, {"c", "4"}}),
       {Removed{"a", h("1")}, Modified{"c", h("3"), h("4")}, Added{"b", h("2")}}},
      {"case matters", tree({{"A.xml", "1"}}), tree({{"a.xml", "1"}}), {Removed{"A.xml", h("1")}, Added{"a.xml", h("1")}}},
      {"repeated old paths compare with the first new one",
       tree({{"a", "1"}, {"a", "2"}}),
       tree({{"a", "1"}, {"a", "3"}}),
       {Modified{"a", h("2"), h("1")}}},
      {"repeated new paths not in the old tree each add",
       tree({}),
       tree({{"a", "1"}, {"a", "2"}}),
       {Added{"a", h("1")}, Added{"a", h("2")}}},
  };
  for (const Case& c : cases) EXPECT_EQ(korvane_repo::diff::diff_trees(c.old_tree, c.new_tree), c.expected) << c.label;
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
