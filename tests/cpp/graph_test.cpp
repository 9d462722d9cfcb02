/*
 * Checks walks over commit history: listing commits, reading parents, finding a common ancestor
 * and testing ancestry. Small graphs are written as names with lists of parent names, put into a
 * memory store, and queried through block_on. Names become hashes through h, so a name that was
 * never put stands for an absent object. The table-driven cases pin down the visiting order and
 * the point at which a missing commit turns into an error, since several results depend on what is
 * read before the search stops.
 */
#include "repo/transfer/graph.hpp"

#include <gtest/gtest.h>

#include "repo/runtime/runtime.hpp"
#include "repo/store/memory/memory.hpp"
#include "support/history.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace {

using korvane_repo::error::Error;
using korvane_repo::runtime::block_on;
using korvane_repo::store::memory::MemoryStore;
using korvane_test::h;
namespace graph = korvane_repo::graph;

using Graph = korvane_test::CommitGraph;
using korvane_test::hashes;

// The extra objects are stored beside the commits, which lets a case point a walk at something
// that is not a commit.
MemoryStore store_of(const Graph& graph, std::vector<std::pair<std::string_view, korvane_repo::object::Object>> extra = {}) {
  MemoryStore store;
  korvane_test::put_commits(store, graph, std::move(extra));
  return store;
}

const Graph kLinear = {{"C3", {"C2"}}, {"C2", {"C1"}}, {"C1", {}}};
const Graph kMerge = {{"M", {"P1", "P2"}}, {"P1", {"B"}}, {"P2", {"B"}}, {"B", {}}};
const Graph kBroken = {{"C2", {"C1"}}};  // C1 is not stored

// The string_view members must refer to text that outlives the test run, as the literals in the
// table do. A limit of nullopt means the whole reachable history.
struct WalkCase {
  const char* name;
  const Graph* graph;
  std::string_view start;
  std::optional<std::uint64_t> limit;
  std::vector<std::string_view> expected;  // empty with `missing` set: the walk fails
  std::string_view missing = {};
  // gtest finds this friend by argument-dependent lookup and prints the case name where it would
  // otherwise dump raw bytes.
  friend void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }
};

class WalkHistory : public testing::TestWithParam<WalkCase> {};

TEST_P(WalkHistory, ListsCommitsBreadthFirstUpToTheLimit) {
  const WalkCase& c = GetParam();
  // The tree T is in the store for each case, but no commit refers to it, so it matters only when
  // a case starts there.
  const MemoryStore store = store_of(*c.graph, {{"T", korvane_test::tree({})}});
  auto walked = block_on(graph::walk_history(store, h(c.start), c.limit));
  if (!c.missing.empty()) {
    ASSERT_FALSE(walked);
    EXPECT_EQ(walked.error(), Error::not_found(h(c.missing)));
    return;
  }
  // The streamed message is evaluated only if the assertion fails, so error() is not called on a
  // successful result.
  ASSERT_TRUE(walked) << walked.error().display();
  std::vector<korvane_xml::hash::ContentHash> got;
  for (const auto& [hash, commit] : *walked) got.push_back(hash);
  EXPECT_EQ(got, hashes(c.expected));
}

// A tree as the start gives an empty list, while an absent start is an error. In the broken graph
// C2 names C1 as its parent: without a limit the walk fails on C1, but with limit 1 it returns C2
// alone, so C1 must not be read once the limit is reached.
INSTANTIATE_TEST_SUITE_P(
    Cases, WalkHistory,
    testing::Values(WalkCase{"linear", &kLinear, "C3", std::nullopt, {"C3", "C2", "C1"}},
                    WalkCase{"limit_two", &kLinear, "C3", 2, {"C3", "C2"}},
                    // With limit 0 the start is not even read: an absent start does not fail.
                    WalkCase{"limit_zero", &kLinear, "absent", 0, {}},
                    WalkCase{"merge_lists_base_once", &kMerge, "M", std::nullopt, {"M", "P1", "P2", "B"}},
                    WalkCase{"start_absent", &kLinear, "absent", std::nullopt, {}, "absent"},
                    WalkCase{"start_is_a_tree", &kLinear, "T", std::nullopt, {}},
                    WalkCase{"parent_absent", &kBroken, "C2", std::nullopt, {}, "C1"},
                    WalkCase{"limit_ends_before_absent_parent", &kBroken, "C2", 1, {"C2"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A root commit and a tree both give an empty list, so a caller cannot tell them apart by this
// result; only an absent object is an error.
TEST(CommitParents, InStoredOrderEmptyForNonCommits) {
  const MemoryStore store = store_of(kMerge, {{"T", korvane_test::tree({})}});
  EXPECT_EQ(block_on(graph::get_commit_parents(store, h("M"))), hashes({"P1", "P2"}));
  EXPECT_EQ(block_on(graph::get_commit_parents(store, h("B"))), hashes({}));
  EXPECT_EQ(block_on(graph::get_commit_parents(store, h("T"))), hashes({}));
  EXPECT_EQ(block_on(graph::get_commit_parents(store, h("absent"))).error(), Error::not_found(h("absent")));
}

// S has parents [U, V] and T [V, U]; U and V are roots.
const Graph kCrossed = {{"S", {"U", "V"}}, {"T", {"V", "U"}}, {"U", {}}, {"V", {}}};
// S has parents [X, Q]; X has D; D has Q.
const Graph kMeeting = {{"S", {"X", "Q"}}, {"X", {"D"}}, {"D", {"Q"}}, {"Q", {}}};
const Graph kDisjoint = {{"A2", {"A1"}}, {"A1", {}}, {"B2", {"B1"}}, {"B1", {}}};

struct AncestorCase {
  const char* name;
  const Graph* graph;
  std::string_view a, b;
  // The value nullopt means that the search succeeds and finds no common commit, which is
  // different from a failed search.
  std::optional<std::string_view> expected;
  friend void PrintTo(const AncestorCase& c, std::ostream* os) { *os << c.name; }
};

class CommonAncestor : public testing::TestWithParam<AncestorCase> {};

TEST_P(CommonAncestor, IsWhereTheAlternatingSearchesMeet) {
  const AncestorCase& c = GetParam();
  const MemoryStore store = store_of(*c.graph);
  auto met = block_on(graph::common_ancestor(store, h(c.a), h(c.b)));
  ASSERT_TRUE(met) << met.error().display();
  if (c.expected) {
    EXPECT_EQ(*met, h(*c.expected));
  } else {
    EXPECT_EQ(*met, std::nullopt);
  }
}

// The answer depends on argument order and need not be the nearest ancestor. For S and D in
// kMeeting, S leads to X and Q and D leads to Q, so the sides meet at Q before S's side has gone
// through X to D. Equal hashes are answered without a read, which is why an absent commit can be
// its own ancestor.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommonAncestor,
    testing::Values(AncestorCase{"same_hash_reads_nothing", &kLinear, "absent", "absent", "absent"},
                    AncestorCase{"linear_down", &kLinear, "C3", "C1", "C1"},
                    AncestorCase{"linear_up", &kLinear, "C1", "C3", "C1"},
                    AncestorCase{"disjoint", &kDisjoint, "A2", "B2", std::nullopt},
                    AncestorCase{"side_a_parents_first", &kCrossed, "S", "T", "V"},
                    AncestorCase{"sides_swapped", &kCrossed, "T", "S", "U"},
                    AncestorCase{"meeting_point_not_nearest", &kMeeting, "S", "D", "Q"},
                    AncestorCase{"merge_bases", &kMerge, "P1", "P2", "B"}),
    [](const auto& info) { return std::string(info.param.name); });

// C1, the parent of C2, is missing too, yet the error names the second start. That start must
// therefore be read before the search goes on from C2 to C1.
TEST(CommonAncestor, MissingCommitOnEitherSideFails) {
  const MemoryStore store = store_of(kBroken);
  EXPECT_EQ(block_on(graph::common_ancestor(store, h("C2"), h("other"))).error(), Error::not_found(h("other")));
  EXPECT_EQ(block_on(graph::common_ancestor(store, h("C2"), h("C2x"))).error(), Error::not_found(h("C2x")));
}

struct ReachCase {
  const char* name;
  const Graph* graph;
  std::string_view target, from;
  bool expected;
  friend void PrintTo(const ReachCase& c, std::ostream* os) { *os << c.name; }
};

class IsAncestor : public testing::TestWithParam<ReachCase> {};

TEST_P(IsAncestor, FollowsEveryParent) {
  const ReachCase& c = GetParam();
  // The store is a temporary that lives until the end of this full expression, so the walk has to
  // finish inside block_on.
  auto reached = block_on(graph::is_ancestor(store_of(*c.graph), h(c.target), h(c.from)));
  ASSERT_TRUE(reached) << reached.error().display();
  EXPECT_EQ(*reached, c.expected);
}

// A commit counts as its own ancestor. The direction matters: C1 is behind C3, but C3 is not
// behind C1.
INSTANTIATE_TEST_SUITE_P(Cases, IsAncestor,
                         testing::Values(ReachCase{"itself", &kLinear, "C2", "C2", true},
                                         ReachCase{"behind", &kLinear, "C1", "C3", true},
                                         ReachCase{"ahead", &kLinear, "C3", "C1", false},
                                         ReachCase{"through_merge_side", &kMeeting, "D", "S", true},
                                         ReachCase{"second_parent", &kMerge, "P2", "M", true},
                                         ReachCase{"sibling", &kMerge, "P1", "P2", false},
                                         ReachCase{"disjoint", &kDisjoint, "A1", "B2", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// X is not found at C2, so the search needs C1 to go on. An incomplete history must give an error
// here, because the answer false would claim more than was read.
TEST(IsAncestor, MissingHistoryFails) {
  EXPECT_EQ(block_on(graph::is_ancestor(store_of(kBroken), h("X"), h("C2"))).error(), Error::not_found(h("C1")));
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
