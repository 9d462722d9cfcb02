#include "repo/sync.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "repo/runtime.hpp"
#include "repo/store/memory/memory.hpp"
#include "support/history.hpp"

namespace {

using korvane_repo::error::Error;
using korvane_repo::runtime::block_on;
using korvane_repo::store::memory::MemoryStore;
using korvane_test::CommitGraph;
using korvane_test::h;
using korvane_xml::hash::ContentHash;
namespace sync = korvane_repo::sync;

const Error kRefused = Error::ref("cannot fast-forward: destination is not an ancestor of source");

// Lists refs sorted by name, so that a test can rely on the order.
class SortedRefs final : public korvane_test::ForwardingRefStore {
 public:
  using ForwardingRefStore::ForwardingRefStore;
  Async<Refs> list_refs(std::string prefix) const override {
    auto listed = co_await inner_.list_refs(std::move(prefix));
    if (listed) std::ranges::sort(*listed);
    co_return listed;
  }
};

// A rule that records each call and answers with `answer`.
class RecordingRule final : public sync::RefConflict {
 public:
  explicit RecordingRule(bool answer) : answer_(answer) {}
  korvane_repo::store::awaitable<korvane_repo::error::Result<bool>> resolve(const korvane_repo::store::ObjectStore&,
                                                                            std::string name, ContentHash,
                                                                            ContentHash) const override {
    asked.push_back(name);
    co_return answer_;
  }
  mutable std::vector<std::string> asked;

 private:
  bool answer_;
};

class Sync : public testing::Test {
 protected:
  void set(const MemoryStore& store, const std::string& name, std::string_view seed) {
    ASSERT_TRUE(block_on(store.set_ref(name, h(seed))));
  }
  std::optional<ContentHash> ref(const MemoryStore& store, const std::string& name) {
    return block_on(store.get_ref(name)).value();
  }
  bool has(const MemoryStore& store, std::string_view seed) { return block_on(store.contains(h(seed))).value(); }

  korvane_repo::error::Result<std::uint64_t> run(const sync::RefConflict& rule, std::string prefix = "refs/heads/") {
    const SortedRefs sorted(source_);
    return block_on(sync::sync_refs(source_, sorted, destination_, destination_, std::move(prefix), rule));
  }

  MemoryStore source_;
  MemoryStore destination_;
  sync::FastForwardOnly fast_forward_;
};

TEST_F(Sync, CloneCreatesEveryRefWithItsHistoryAndAsksNoRule) {
  korvane_test::put_commits(source_, {{"C2", {"C1"}}, {"C1", {}}, {"F1", {"C1"}}});
  set(source_, "refs/heads/main", "C2");
  set(source_, "refs/heads/feature", "F1");
  set(source_, "refs/tags/v1", "C1");
  RecordingRule rule(false);
  EXPECT_EQ(run(rule), 2u);
  EXPECT_TRUE(rule.asked.empty());
  EXPECT_EQ(ref(destination_, "refs/heads/main"), h("C2"));
  EXPECT_EQ(ref(destination_, "refs/heads/feature"), h("F1"));
  EXPECT_EQ(ref(destination_, "refs/tags/v1"), std::nullopt);
  for (auto seed : {"C2", "C1", "F1", "tree"}) EXPECT_TRUE(has(destination_, seed)) << seed;
  // Nothing under the prefix: nothing happens.
  EXPECT_EQ(run(rule, "refs/nothing/"), 0u);
}

TEST_F(Sync, EqualRefIsLeftWithoutTransfer) {
  korvane_test::put_commits(source_, {{"C1", {}}});
  set(source_, "refs/heads/main", "C1");
  set(destination_, "refs/heads/main", "C1");
  RecordingRule rule(true);
  EXPECT_EQ(run(rule), 0u);
  EXPECT_TRUE(rule.asked.empty());
  EXPECT_FALSE(has(destination_, "C1"));
}

struct FastForwardCase {
  const char* name;
  CommitGraph source_history;
  std::string_view source_head;
  CommitGraph destination_history;
  std::string_view destination_head;
  bool moves;
  friend void PrintTo(const FastForwardCase& c, std::ostream* os) { *os << c.name; }
};

class FastForward : public Sync, public testing::WithParamInterface<FastForwardCase> {};

TEST_P(FastForward, MovesOnlyWhenTheDestinationIsReachableFromTheSource) {
  const FastForwardCase& c = GetParam();
  korvane_test::put_commits(source_, c.source_history);
  korvane_test::put_commits(destination_, c.destination_history);
  set(source_, "refs/heads/main", c.source_head);
  set(destination_, "refs/heads/main", c.destination_head);
  auto synced = run(fast_forward_);
  if (c.moves) {
    ASSERT_TRUE(synced) << synced.error().display();
    EXPECT_EQ(*synced, 1u);
    EXPECT_EQ(ref(destination_, "refs/heads/main"), h(c.source_head));
  } else {
    ASSERT_FALSE(synced);
    EXPECT_EQ(synced.error(), kRefused);
    EXPECT_EQ(ref(destination_, "refs/heads/main"), h(c.destination_head));
  }
  // Either way the source's history has been copied first.
  for (const auto& [seed, parents] : c.source_history) EXPECT_TRUE(has(destination_, seed)) << seed;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FastForward,
    testing::Values(
        FastForwardCase{"behind", {{"C3", {"C2"}}, {"C2", {"C1"}}, {"C1", {}}}, "C3", {{"C1", {}}}, "C1", true},
        FastForwardCase{"ahead", {{"C1", {}}}, "C1", {{"C2", {"C1"}}, {"C1", {}}}, "C2", false},
        FastForwardCase{"diverged", {{"A", {"B"}}, {"B", {}}}, "A", {{"D", {"B"}}, {"B", {}}}, "D", false},
        // The destination sits on the first-parent side of a merge, behind
        // the point where a two-sided search would meet.
        FastForwardCase{"through_merge",
                        {{"S", {"X", "Q"}}, {"X", {"D"}}, {"D", {"Q"}}, {"Q", {}}},
                        "S",
                        {{"D", {"Q"}}, {"Q", {}}},
                        "D",
                        true},
        FastForwardCase{"second_parent_of_merge",
                        {{"M", {"A", "B"}}, {"A", {"R"}}, {"B", {"R"}}, {"R", {}}},
                        "M",
                        {{"B", {"R"}}, {"R", {}}},
                        "B",
                        true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Sync, FirstFailureStopsTheLoopAndKeepsWhatWasWritten) {
  korvane_test::put_commits(source_, {{"A1", {}}, {"B2", {"B0"}}, {"B0", {}}, {"C1", {}}});
  korvane_test::put_commits(destination_, {{"B1", {}}});
  set(source_, "refs/heads/a", "A1");
  set(source_, "refs/heads/b", "B2");
  set(source_, "refs/heads/c", "C1");
  set(destination_, "refs/heads/b", "B1");
  auto synced = run(fast_forward_);
  ASSERT_FALSE(synced);
  EXPECT_EQ(synced.error(), kRefused);
  EXPECT_EQ(ref(destination_, "refs/heads/a"), h("A1"));
  EXPECT_EQ(ref(destination_, "refs/heads/b"), h("B1"));
  EXPECT_EQ(ref(destination_, "refs/heads/c"), std::nullopt);
  EXPECT_FALSE(has(destination_, "C1"));
}

TEST_F(Sync, RefusingRuleLeavesTheRefAndGoesOn) {
  korvane_test::put_commits(source_, {{"A2", {}}, {"B1", {}}});
  set(source_, "refs/heads/a", "A2");
  set(source_, "refs/heads/b", "B1");
  set(destination_, "refs/heads/a", "A1");
  RecordingRule rule(false);
  EXPECT_EQ(run(rule), 1u);
  EXPECT_EQ(rule.asked, std::vector<std::string>{"refs/heads/a"});
  EXPECT_EQ(ref(destination_, "refs/heads/a"), h("A1"));
  EXPECT_EQ(ref(destination_, "refs/heads/b"), h("B1"));
}

// Moves the destination ref while the rule is being asked, as a second push would.
class RacingRule final : public sync::RefConflict {
 public:
  explicit RacingRule(const MemoryStore& destination) : destination_(destination) {}
  korvane_repo::store::awaitable<korvane_repo::error::Result<bool>> resolve(const korvane_repo::store::ObjectStore&,
                                                                            std::string name, ContentHash,
                                                                            ContentHash) const override {
    auto moved = co_await destination_.set_ref(name, h("pushed meanwhile"));
    if (!moved) co_return std::unexpected(moved.error());
    co_return true;
  }

 private:
  const MemoryStore& destination_;
};

TEST_F(Sync, RefMovedByAnotherWriterIsNotOverwritten) {
  korvane_test::put_commits(source_, {{"A2", {}}});
  set(source_, "refs/heads/a", "A2");
  set(destination_, "refs/heads/a", "A1");
  auto synced = run(RacingRule(destination_));
  ASSERT_FALSE(synced);
  EXPECT_EQ(synced.error(), Error::ref("ref changed during synchronisation: refs/heads/a"));
  EXPECT_EQ(ref(destination_, "refs/heads/a"), h("pushed meanwhile"));
}

// Lists a ref that is not there, as when it is deleted after the listing.
class GhostRefs final : public korvane_test::ForwardingRefStore {
 public:
  using ForwardingRefStore::ForwardingRefStore;
  Async<Refs> list_refs(std::string) const override { co_return Refs{{"refs/heads/ghost", h("ghost")}}; }
};

TEST_F(Sync, VanishedSourceRefFails) {
  const GhostRefs ghost(source_);
  auto synced = block_on(sync::sync_refs(source_, ghost, destination_, destination_, "refs/heads/", fast_forward_));
  ASSERT_FALSE(synced);
  EXPECT_EQ(synced.error().display(), "ref error: source ref not found: refs/heads/ghost");
}

TEST_F(Sync, TransferCopiesOnlyWhatIsMissingAndNothingOnABrokenHistory) {
  korvane_test::put_commits(source_, {{"C2", {"C1"}}, {"C1", {}}, {"B2", {"gone"}}});
  korvane_test::put_commits(destination_, {{"C1", {}}});
  EXPECT_EQ(block_on(sync::transfer_objects(source_, destination_, h("C2"))), 1u);
  EXPECT_EQ(block_on(sync::transfer_objects(source_, destination_, h("C2"))), 0u);

  auto broken = block_on(sync::transfer_objects(source_, destination_, h("B2")));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), Error::not_found(h("gone")));
  EXPECT_FALSE(has(destination_, "B2"));
}

}  // namespace
