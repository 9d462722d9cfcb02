#include "repo/transfer/sync.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "repo/documents/export.hpp"
#include "repo/documents/import.hpp"
#include "repo/model/hash.hpp"
#include "repo/runtime/runtime.hpp"
#include "repo/store/memory/memory.hpp"
#include "repo/store/subtree_walk.hpp"
#include "repo/transfer/verify.hpp"
#include "support/history.hpp"
#include "support/nested_document.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace {

using korvane_repo::error::Error;
using korvane_repo::runtime::block_on;
using korvane_repo::store::memory::MemoryStore;
using korvane_test::CommitGraph;
using korvane_test::h;
using korvane_xml::hash::ContentHash;
namespace sync = korvane_repo::sync;

const Error kDiverged = Error::ref("cannot fast-forward 'main': destination is not an ancestor of source");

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

  korvane_repo::error::Result<sync::SyncReport> run(const sync::RefConflict& rule,
                                                   std::string prefix = "refs/heads/") {
    const SortedRefs sorted(source_);
    return block_on(sync::sync_refs(source_, sorted, destination_, destination_, std::move(prefix), rule));
  }
  // How many refs were written; fails the test on an error or a refusal.
  std::uint64_t written(const sync::RefConflict& rule, std::string prefix = "refs/heads/") {
    auto report = run(rule, std::move(prefix));
    EXPECT_TRUE(report) << report.error().display();
    if (!report) return 0;
    EXPECT_TRUE(report->refused.empty()) << report->refused.front().error.display();
    return report->written;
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
  EXPECT_EQ(written(rule), 2u);
  EXPECT_TRUE(rule.asked.empty());
  EXPECT_EQ(ref(destination_, "refs/heads/main"), h("C2"));
  EXPECT_EQ(ref(destination_, "refs/heads/feature"), h("F1"));
  EXPECT_EQ(ref(destination_, "refs/tags/v1"), std::nullopt);
  for (auto seed : {"C2", "C1", "F1", "tree"}) EXPECT_TRUE(has(destination_, seed)) << seed;
  // Nothing under the prefix: nothing happens.
  EXPECT_EQ(written(rule, "refs/nothing/"), 0u);
}

TEST_F(Sync, EqualRefIsLeftWithoutTransfer) {
  korvane_test::put_commits(source_, {{"C1", {}}});
  set(source_, "refs/heads/main", "C1");
  set(destination_, "refs/heads/main", "C1");
  RecordingRule rule(true);
  EXPECT_EQ(written(rule), 0u);
  EXPECT_TRUE(rule.asked.empty());
  EXPECT_FALSE(has(destination_, "C1"));
}

struct FastForwardCase {
  const char* name;
  CommitGraph source_history;
  std::string_view source_head;
  CommitGraph destination_history;
  std::string_view destination_head;
  enum Outcome { Moves, Left, Refused } outcome;
  friend void PrintTo(const FastForwardCase& c, std::ostream* os) { *os << c.name; }
};

class FastForward : public Sync, public testing::WithParamInterface<FastForwardCase> {};

TEST_P(FastForward, MovesForwardLeavesBehindAndRefusesDiverged) {
  const FastForwardCase& c = GetParam();
  korvane_test::put_commits(source_, c.source_history);
  korvane_test::put_commits(destination_, c.destination_history);
  set(source_, "refs/heads/main", c.source_head);
  set(destination_, "refs/heads/main", c.destination_head);
  auto synced = run(fast_forward_);
  ASSERT_TRUE(synced) << synced.error().display();
  EXPECT_EQ(synced->written, c.outcome == FastForwardCase::Moves ? 1u : 0u);
  EXPECT_EQ(ref(destination_, "refs/heads/main"),
            h(c.outcome == FastForwardCase::Moves ? c.source_head : c.destination_head));
  if (c.outcome == FastForwardCase::Refused) {
    ASSERT_EQ(synced->refused.size(), 1u);
    EXPECT_EQ(synced->refused[0].name, "refs/heads/main");
    EXPECT_EQ(synced->refused[0].error, kDiverged);
  } else {
    EXPECT_TRUE(synced->refused.empty());
  }
  // Either way the source's history has been copied first.
  for (const auto& [seed, parents] : c.source_history) EXPECT_TRUE(has(destination_, seed)) << seed;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FastForward,
    testing::Values(
        FastForwardCase{"behind", {{"C3", {"C2"}}, {"C2", {"C1"}}, {"C1", {}}}, "C3", {{"C1", {}}}, "C1", FastForwardCase::Moves},
        FastForwardCase{"ahead", {{"C1", {}}}, "C1", {{"C2", {"C1"}}, {"C1", {}}}, "C2", FastForwardCase::Left},
        FastForwardCase{"diverged", {{"A", {"B"}}, {"B", {}}}, "A", {{"D", {"B"}}, {"B", {}}}, "D", FastForwardCase::Refused},
        // The destination sits on the first-parent side of a merge, behind
        // the point where a two-sided search would meet.
        FastForwardCase{"through_merge",
                        {{"S", {"X", "Q"}}, {"X", {"D"}}, {"D", {"Q"}}, {"Q", {}}},
                        "S",
                        {{"D", {"Q"}}, {"Q", {}}},
                        "D",
                        FastForwardCase::Moves},
        FastForwardCase{"second_parent_of_merge",
                        {{"M", {"A", "B"}}, {"A", {"R"}}, {"B", {"R"}}, {"R", {}}},
                        "M",
                        {{"B", {"R"}}, {"R", {}}},
                        "B",
                        FastForwardCase::Moves}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Sync, DivergedRefsAreRefusedAndTheOthersStillGoThrough) {
  // a: new; b and d: diverged; c: behind; e: ahead in the destination.
  korvane_test::put_commits(source_, {{"A1", {}}, {"B2", {"B0"}}, {"B0", {}}, {"C2", {"C1"}}, {"C1", {}},
                                      {"D2", {"D0"}}, {"D0", {}}, {"E1", {}}});
  korvane_test::put_commits(destination_, {{"B1", {"B0"}}, {"B0", {}}, {"C1", {}}, {"D1", {"D0"}}, {"D0", {}},
                                           {"E2", {"E1"}}, {"E1", {}}});
  for (auto [branch, head] : {std::pair{"a", "A1"}, {"b", "B2"}, {"c", "C2"}, {"d", "D2"}, {"e", "E1"}})
    set(source_, std::string("refs/heads/") + branch, head);
  for (auto [branch, head] : {std::pair{"b", "B1"}, {"c", "C1"}, {"d", "D1"}, {"e", "E2"}})
    set(destination_, std::string("refs/heads/") + branch, head);
  auto synced = run(fast_forward_);
  ASSERT_TRUE(synced) << synced.error().display();
  EXPECT_EQ(synced->written, 2u);
  ASSERT_EQ(synced->refused.size(), 2u);
  EXPECT_EQ(synced->refused[0].name, "refs/heads/b");
  EXPECT_EQ(synced->refused[0].error.message(), "cannot fast-forward 'b': destination is not an ancestor of source");
  EXPECT_EQ(synced->refused[1].name, "refs/heads/d");
  for (auto [branch, head] : {std::pair{"a", "A1"}, {"b", "B1"}, {"c", "C2"}, {"d", "D1"}, {"e", "E2"}})
    EXPECT_EQ(ref(destination_, std::string("refs/heads/") + branch), h(head)) << branch;
}

TEST_F(Sync, RefusingRuleLeavesTheRefAndGoesOn) {
  korvane_test::put_commits(source_, {{"A2", {}}, {"B1", {}}});
  set(source_, "refs/heads/a", "A2");
  set(source_, "refs/heads/b", "B1");
  set(destination_, "refs/heads/a", "A1");
  RecordingRule rule(false);
  EXPECT_EQ(written(rule), 1u);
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
  ASSERT_TRUE(synced) << synced.error().display();
  ASSERT_EQ(synced->refused.size(), 1u);
  EXPECT_EQ(synced->refused[0].error, Error::ref("ref changed during synchronisation: refs/heads/a"));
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
  ASSERT_TRUE(synced) << synced.error().display();
  ASSERT_EQ(synced->refused.size(), 1u);
  EXPECT_EQ(synced->refused[0].error.display(), "ref error: source ref not found: refs/heads/ghost");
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

namespace {

// A checking store over `inner`.
class CheckedObjects : public korvane_repo::store::ObjectStore {
 public:
  explicit CheckedObjects(std::shared_ptr<const MemoryStore> inner) : checked_(std::move(inner)) {}
  template <typename T>
  using Async = korvane_repo::store::awaitable<korvane_repo::error::Result<T>>;
  Async<std::optional<korvane_repo::object::Object>> get(ContentHash hash) const override { return checked_.get(hash); }
  Async<bool> contains(ContentHash hash) const override { return checked_.contains(hash); }
  Async<std::vector<bool>> contains_all(std::vector<ContentHash> hashes) const override {
    return checked_.contains_all(std::move(hashes));
  }
  Async<std::unique_ptr<korvane_repo::store::Transaction>> transaction() const override {
    return checked_.transaction();
  }
  Async<std::optional<korvane_repo::store::HashedObject>> get_by_inclusive_hash(ContentHash h) const override {
    return checked_.get_by_inclusive_hash(h);
  }
  std::unique_ptr<korvane_repo::store::SubtreeStream> subtree(ContentHash root) const override {
    return checked_.subtree(root);
  }

 protected:
  korvane_repo::verify::VerifyingObjectStore checked_;
};

// Counts the transactions opened.
class CountingObjects final : public CheckedObjects {
 public:
  using CheckedObjects::CheckedObjects;
  Async<std::unique_ptr<korvane_repo::store::Transaction>> transaction() const override {
    ++transactions;
    return checked_.transaction();
  }
  mutable int transactions = 0;
};

// The document of `xml` stored in `store`: its hash.
ContentHash store_document(const MemoryStore& store, const std::string& xml) {
  auto objects = korvane_repo::import::collect_objects(xml).value();
  auto tx = block_on(store.transaction()).value();
  for (auto& [hash, object] : objects) EXPECT_TRUE(block_on(tx->put(hash, object)));
  EXPECT_TRUE(block_on(tx->commit()));
  return objects.back().hash;
}

// Each batch is committed through the transfer check, which refuses a batch
// naming an object neither in it nor stored: children must go first.
TEST(Transfer, WritesBoundedBatchesEachClosedUnderLinks) {
  std::string xml = "<r>";
  for (int i = 0; i < 40; ++i) xml += "<s><t>keep</t><p>item " + std::to_string(i) + "</p><q><u>" +
                                      std::to_string(i % 3) + "</u></q></s>";
  xml += "</r>";
  const MemoryStore source;
  const ContentHash document = store_document(source, xml);

  const auto stored = std::make_shared<MemoryStore>();
  const CountingObjects destination(stored);
  auto written = block_on(sync::transfer_objects(source, destination, document, 512));
  ASSERT_TRUE(written) << written.error().display();
  EXPECT_GT(destination.transactions, 5);
  auto copied = block_on(korvane_repo::export_::export_xml(*stored, document));
  ASSERT_TRUE(copied) << copied.error().display();
  EXPECT_EQ(*copied, block_on(korvane_repo::export_::export_xml(source, document)).value());
  // Nothing is missing any more: no transaction.
  EXPECT_EQ(block_on(sync::transfer_objects(source, destination, document, 512)), 0u);
}

// Opens transactions on a checking store over `inner`, numbered in order, and
// logs "put N", "commit N", "committed N" (or "refused N"). A commit first
// gives the next batch's put a chance to come (many turns of the executor),
// and the commit of `refuse` fails.
class LoggingObjects final : public CheckedObjects {
 public:
  LoggingObjects(std::shared_ptr<const MemoryStore> inner, std::optional<int> refuse)
      : CheckedObjects(std::move(inner)), refuse_(refuse) {}
  Async<std::unique_ptr<korvane_repo::store::Transaction>> transaction() const override {
    auto inner = co_await checked_.transaction();
    if (!inner) co_return std::unexpected(inner.error());
    co_return std::make_unique<Logged>(*this, std::move(*inner), opened_++);
  }
  bool logged(const std::string& event) const { return std::ranges::find(log, event) != log.end(); }
  mutable std::vector<std::string> log;

 private:
  class Logged final : public korvane_repo::store::Transaction {
   public:
    Logged(const LoggingObjects& store, std::unique_ptr<korvane_repo::store::Transaction> inner, int n)
        : store_(store), inner_(std::move(inner)), n_(std::to_string(n)), refused_(store.refuse_ == n) {}
    Async<void> put(ContentHash hash, korvane_repo::object::Object object) override {
      return inner_->put(hash, std::move(object));
    }
    Async<void> put_all(std::vector<korvane_repo::store::HashedObject> objects) override {
      store_.log.push_back("put " + n_);
      return inner_->put_all(std::move(objects));
    }
    Async<void> commit() override {
      store_.log.push_back("commit " + n_);
      const std::string next = "put " + std::to_string(std::stoi(n_) + 1);
      for (int turn = 0; turn < 1000 && !store_.logged(next); ++turn)
        co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
      if (refused_) {
        store_.log.push_back("refused " + n_);
        co_return std::unexpected(Error::storage("refused " + n_));
      }
      auto done = co_await inner_->commit();
      store_.log.push_back("committed " + n_);
      co_return done;
    }
    Async<void> rollback() override { return inner_->rollback(); }

   private:
    const LoggingObjects& store_;
    std::unique_ptr<korvane_repo::store::Transaction> inner_;
    std::string n_;
    bool refused_;
  };

  std::optional<int> refuse_;
  mutable int opened_ = 0;
};

// A batch is put while the one before it commits, and committed only once
// that one has: every committed batch is closed under links (the check
// refuses any other), and the first refusal ends the transfer with nothing
// after it committed. So whether the destination is searched or fresh (its
// batches cut as the source's stream is read).
TEST(Transfer, PutsEachBatchWhileTheOneBeforeCommits) {
  std::string xml = "<r>";
  for (int i = 0; i < 40; ++i) xml += "<s><p>item " + std::to_string(i) + "</p></s>";
  xml += "</r>";
  const MemoryStore source;
  const ContentHash document = store_document(source, xml);

  for (const auto& [fresh, refuse] : {std::pair(false, std::optional<int>()), std::pair(false, std::optional<int>(2)),
                                      std::pair(true, std::optional<int>()), std::pair(true, std::optional<int>(2))}) {
    SCOPED_TRACE(std::string(fresh ? "fresh, " : "searched, ") + (refuse ? "batch 2 refused" : "none refused"));
    const auto stored = std::make_shared<MemoryStore>();
    const LoggingObjects destination(stored, refuse);
    auto written = block_on(fresh ? sync::transfer_all_objects(source, destination, document, 512)
                                  : sync::transfer_objects(source, destination, document, 512));
    const auto& log = destination.log;
    int batches = 0;
    while (destination.logged("put " + std::to_string(batches))) ++batches;
    ASSERT_GT(batches, 3);
    const auto at = [&log](const std::string& event) { return std::ranges::find(log, event) - log.begin(); };
    const int last_commit = refuse ? *refuse : batches - 1;
    const auto ended = [&at](int n) {
      return std::min(at("committed " + std::to_string(n)), at("refused " + std::to_string(n)));
    };
    for (int n = 0; n <= last_commit; ++n) {
      const std::string i = std::to_string(n);
      ASSERT_TRUE(destination.logged("commit " + i)) << i;
      if (n > 0) {
        EXPECT_LT(ended(n - 1), at("commit " + i)) << i;
      }
      if (n + 1 < batches) {
        EXPECT_LT(at("put " + std::to_string(n + 1)), ended(n)) << i;
      }
    }
    if (refuse) {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error(), Error::storage("refused 2"));
      EXPECT_FALSE(destination.logged("commit 3"));
      EXPECT_FALSE(block_on(stored->contains(document)).value());
    } else {
      ASSERT_TRUE(written) << written.error().display();
      EXPECT_EQ(block_on(korvane_repo::export_::export_xml(*stored, document)).value(),
                block_on(korvane_repo::export_::export_xml(source, document)).value());
    }
  }
}

}  // namespace

namespace {

using korvane_repo::store::ObjectWalk;
using korvane_repo::store::SubtreeItem;
using korvane_repo::store::SubtreeStream;

// Counts the hashes asked about and the objects read, through any operation.
class Tallying final : public korvane_repo::store::ObjectStore {
 public:
  explicit Tallying(const korvane_repo::store::ObjectStore& inner) : inner_(inner) {}
  template <typename T>
  using Async = korvane_repo::store::awaitable<korvane_repo::error::Result<T>>;
  Async<std::optional<korvane_repo::object::Object>> get(ContentHash hash) const override {
    ++read;
    return inner_.get(hash);
  }
  Async<bool> contains(ContentHash hash) const override {
    ++asked;
    return inner_.contains(hash);
  }
  Async<std::vector<bool>> contains_all(std::vector<ContentHash> hashes) const override {
    asked += hashes.size();
    return inner_.contains_all(std::move(hashes));
  }
  Async<void> read_walk(ObjectWalk& walk) const override {
    Counted counted(walk, read);
    co_return co_await inner_.read_walk(counted);
  }
  std::optional<std::size_t> max_object_bytes() const override { return limit; }
  Async<std::unique_ptr<korvane_repo::store::Transaction>> transaction() const override {
    ++transactions;
    return inner_.transaction();
  }
  Async<std::optional<korvane_repo::store::HashedObject>> get_by_inclusive_hash(ContentHash h) const override {
    return inner_.get_by_inclusive_hash(h);
  }
  std::unique_ptr<SubtreeStream> subtree(ContentHash root) const override {
    return std::make_unique<CountedStream>(inner_.subtree(root), read, drop_root);
  }
  mutable std::size_t asked = 0;
  mutable std::size_t read = 0;
  mutable int transactions = 0;
  std::optional<std::size_t> limit;
  bool drop_root = false;

 private:
  class Counted final : public ObjectWalk {
   public:
    Counted(ObjectWalk& walk, std::size_t& read) : walk_(walk), read_(read) {}
    std::optional<ContentHash> next_hash() override { return walk_.next_hash(); }
    void take(const ContentHash& hash, korvane_repo::object::Object object) override {
      ++read_;
      walk_.take(hash, std::move(object));
    }

   private:
    ObjectWalk& walk_;
    std::size_t& read_;
  };
  class CountedStream final : public SubtreeStream {
   public:
    CountedStream(std::unique_ptr<SubtreeStream> inner, std::size_t& read, bool drop_root)
        : inner_(std::move(inner)), read_(read), drop_root_(drop_root) {}
    korvane_repo::store::awaitable<std::optional<SubtreeItem>> next() override {
      // A faulty peer's stream: the root (its first item) left out.
      if (std::exchange(drop_root_, false)) (void)co_await inner_->next();
      auto item = co_await inner_->next();
      if (item && *item) ++read_;
      co_return item;
    }

   private:
    std::unique_ptr<SubtreeStream> inner_;
    std::size_t& read_;
    bool drop_root_;
  };
  const korvane_repo::store::ObjectStore& inner_;
};

struct LackCase {
  int held;  // of the 50 commits of a chain, the oldest ones the destination holds
  std::size_t asked;
  std::size_t read;
  std::uint64_t written;
};

class TransferLack : public testing::TestWithParam<LackCase> {};

// The search stops at the newest commit the destination holds: a push of one
// commit over a long history asks about the new objects and their direct
// links only, and reads only what it writes.
TEST_P(TransferLack, AsksAndReadsOnlyAsFarAsTheDestinationLacks) {
  const auto [held, asked, read, written] = GetParam();
  std::vector<std::string> seeds;
  for (int i = 1; i <= 50; ++i) seeds.push_back("c" + std::to_string(i));
  CommitGraph chain;
  for (int i = 0; i < 50; ++i)
    chain.push_back({seeds[i], i == 0 ? std::vector<std::string_view>{} : std::vector<std::string_view>{seeds[i - 1]}});
  const MemoryStore source_store;
  korvane_test::put_commits(source_store, chain);
  const MemoryStore destination_store;
  if (held > 0) korvane_test::put_commits(destination_store, CommitGraph(chain.begin(), chain.begin() + held));

  const Tallying source(source_store);
  const Tallying destination(destination_store);
  EXPECT_EQ(block_on(sync::transfer_objects(source, destination, h("c50"))), written);
  EXPECT_EQ(destination.asked, asked);
  EXPECT_EQ(source.read, read);
  EXPECT_TRUE(block_on(destination_store.contains(h("c1"))).value());
}

INSTANTIATE_TEST_SUITE_P(Chain, TransferLack,
                         testing::Values(LackCase{0, 51, 51, 51}, LackCase{25, 27, 25, 25}, LackCase{49, 3, 1, 1},
                                         LackCase{50, 1, 0, 0}));

struct OversizeCase {
  std::string xml;
  std::string path;  // where the one large object sits
};

class TransferOversize : public testing::TestWithParam<OversizeCase> {};

// An object over the destination's limit stops the transfer before any
// transaction, naming the object by its file and element path, whether the
// destination is searched or fresh; at the limit it goes through.
TEST_P(TransferOversize, IsRefusedBeforeAnythingIsWrittenNamingItsPath) {
  const auto& [xml, path] = GetParam();
  const MemoryStore source_store;
  auto objects = korvane_repo::import::collect_objects(xml).value();
  const ContentHash document = objects.back().hash;
  korvane_repo::object::TreeObject tree;
  tree.entries.push_back({"docs/a.xml", document});
  {
    auto tx = block_on(source_store.transaction()).value();
    for (auto& [hash, object] : objects) ASSERT_TRUE(block_on(tx->put(hash, object)));
    ASSERT_TRUE(block_on(tx->put(h("tree"), tree)));
    ASSERT_TRUE(block_on(tx->put(h("c1"), korvane_test::commit("tree", {}))));
    ASSERT_TRUE(block_on(tx->commit()));
  }
  std::size_t largest = 0;
  ContentHash large;
  for (const auto& [hash, object] : objects)
    if (const auto size = object.serialize().size(); size > largest) largest = size, large = hash;

  for (const bool fresh : {false, true}) {
    SCOPED_TRACE(fresh ? "fresh" : "searched");
    const auto transfer = [&](const korvane_repo::store::ObjectStore& to) {
      return block_on(fresh ? sync::transfer_all_objects(source_store, to, h("c1"))
                            : sync::transfer_objects(source_store, to, h("c1")));
    };
    const MemoryStore destination_store;
    Tallying destination(destination_store);
    destination.limit = largest - 1;
    auto refused = transfer(destination);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "storage error: object " + large.to_prefixed() + " at " + path +
                                             " is too large to send (" + std::to_string(largest) + " bytes, limit " +
                                             std::to_string(largest - 1) + ")");
    EXPECT_EQ(destination.transactions, 0);

    destination.limit = largest;
    EXPECT_EQ(transfer(destination), objects.size() + 2);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Places, TransferOversize,
    testing::Values(OversizeCase{"<r><s><t>small</t></s><s><u>" + std::string(4000, 'x') + "</u></s></r>",
                                 "docs/a.xml:/r/s/u/text()"},
                    OversizeCase{"<r><p:s xmlns:p='urn:p' a='" + std::string(4000, 'y') + "'><t>small</t></p:s></r>",
                                 "docs/a.xml:/r/p:s"}));

// Two branches over one chain: main at c10, side two commits further at c12.
void put_branches(const MemoryStore& store) {
  std::vector<std::string> seeds;
  for (int i = 1; i <= 12; ++i) seeds.push_back("c" + std::to_string(i));
  CommitGraph chain;
  for (int i = 0; i < 12; ++i)
    chain.push_back({seeds[i], i == 0 ? std::vector<std::string_view>{} : std::vector<std::string_view>{seeds[i - 1]}});
  korvane_test::put_commits(store, chain);
  ASSERT_TRUE(block_on(store.set_ref("refs/heads/main", h("c10"))));
  ASSERT_TRUE(block_on(store.set_ref("refs/heads/side", h("c12"))));
}

// Into a destination without refs the first branch comes whole, read in one
// stream and nothing asked of the destination, in one transaction; the next
// branch asks only about what the first did not bring.
TEST(FreshDestination, TakesTheFirstBranchWholeAndSearchesOnlyForTheRest) {
  const MemoryStore source_store;
  put_branches(source_store);
  const MemoryStore destination_store;
  const Tallying source(source_store);
  const Tallying destination(destination_store);
  const SortedRefs sorted(source_store);
  const sync::FastForwardOnly rule;
  auto report = block_on(sync::sync_refs(source, sorted, destination, destination_store, "refs/heads/", rule));
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(report->written, 2u);
  EXPECT_TRUE(report->refused.empty());
  // side: c12 and c11, in the walk to main's c10, then beside it.
  EXPECT_EQ(destination.asked, 4u);
  // main: ten commits and the tree; side: c12 and c11 twice (the walk to
  // main's commit, then the transfer) and c10 in their place.
  EXPECT_EQ(source.read, 16u);
  EXPECT_EQ(destination.transactions, 2);
  for (const auto* seed : {"tree", "c1", "c10", "c12"})
    EXPECT_TRUE(block_on(destination_store.contains(h(seed))).value()) << seed;
  EXPECT_EQ(block_on(destination_store.get_ref("refs/heads/side")).value(), h("c12"));
}

// The whole-branch stream is only a faster read: a stream that leaves out its
// root gives way to the search, a missing object fails as it does there, and
// a forged object is refused.
TEST(FreshDestination, FallsBackToTheSearchAndRefusesWhatTheSearchRefuses) {
  const MemoryStore source_store;
  put_branches(source_store);
  Tallying source(source_store);
  source.drop_root = true;
  const MemoryStore destination_store;
  const sync::FastForwardOnly rule;
  auto cut = block_on(sync::sync_refs(source, source_store, destination_store, destination_store, "refs/heads/main", rule));
  ASSERT_TRUE(cut) << cut.error().display();
  EXPECT_EQ(block_on(destination_store.get_ref("refs/heads/main")).value(), h("c10"));
  EXPECT_TRUE(block_on(destination_store.contains(h("c1"))).value());

  const MemoryStore broken;
  korvane_test::put_commits(broken, {{"c5", {"c4"}}, {"c6", {"c5"}}});
  ASSERT_TRUE(block_on(broken.set_ref("refs/heads/main", h("c6"))));
  const MemoryStore empty;
  auto missing = block_on(sync::sync_refs(broken, broken, empty, empty, "refs/heads/", rule));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), Error::not_found(h("c4")));
  EXPECT_EQ(block_on(empty.get_ref("refs/heads/main")).value(), std::nullopt);

  const MemoryStore forged;
  {
    auto tx = block_on(forged.transaction()).value();
    ASSERT_TRUE(block_on(tx->put(h("forged"), korvane_repo::object::TextObject{"not its hash"})));
    ASSERT_TRUE(block_on(tx->commit()));
  }
  ASSERT_TRUE(block_on(forged.set_ref("refs/heads/main", h("forged"))));
  const auto stored = std::make_shared<MemoryStore>();
  const korvane_repo::verify::VerifyingObjectStore checked(stored);
  auto refused = block_on(sync::sync_refs(forged, forged, checked, *stored, "refs/heads/", rule));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "invalid object: object " + h("forged").to_prefixed() + " does not match its content");
  EXPECT_FALSE(block_on(stored->contains(h("forged"))).value());
  EXPECT_EQ(block_on(stored->get_ref("refs/heads/main")).value(), std::nullopt);
}

}  // namespace

namespace {

using korvane_repo::store::ObjectStore;
using korvane_test::Nested;

// A commit of one file, "d.xml" holding `xml`, under real hashes.
struct Version {
  ContentHash commit;
  ContentHash document;
};

Version put_version(const ObjectStore& store, const std::string& xml, std::vector<ContentHash> parents) {
  namespace object = korvane_repo::object;
  auto objects = korvane_repo::import::collect_objects(xml).value();
  const ContentHash document = objects.back().hash;
  const object::TreeObject tree{{{"d.xml", document}}};
  const ContentHash tree_hash = korvane_repo::hash::object_id(tree).value();
  const object::CommitObject commit{tree_hash, std::move(parents), {"A U Thor", "author@example.org"}, {}, "message"};
  const ContentHash commit_hash = korvane_repo::hash::object_id(commit).value();
  auto tx = block_on(store.transaction()).value();
  for (auto& [hash, object] : objects) EXPECT_TRUE(block_on(tx->put(hash, std::move(object))));
  EXPECT_TRUE(block_on(tx->put(tree_hash, tree)));
  EXPECT_TRUE(block_on(tx->put(commit_hash, commit)));
  EXPECT_TRUE(block_on(tx->commit()));
  return {commit_hash, document};
}

// <r> with `count` items <s><t>title i</t><p>body i</p></s>, item i replaced
// by `items[i]` where given.
std::string listing(int count, const std::map<int, std::string>& items = {}) {
  std::string xml = "<r>";
  for (int i = 0; i < count; ++i) {
    const auto given = items.find(i);
    xml += given != items.end() ? given->second
                                : "<s><t>title " + std::to_string(i) + "</t><p>body " + std::to_string(i) + "</p></s>";
  }
  return xml + "</r>";
}

const std::string kDeep = "<q><u>deep</u><v><w>deeper</w></v></q>";

// A source that commits documents on main and a destination that checks every
// batch it is sent against what it holds (refusing one that names an object
// neither in it nor stored), whose main names a commit of the source's.
class HeldDestination : public testing::Test {
 protected:
  Version commit_on_main(const std::string& xml) { return commit_on("refs/heads/main", xml); }
  // A commit on `branch`, after its commit or, for a new branch, main's.
  Version commit_on(const std::string& branch, const std::string& xml) {
    std::vector<ContentHash> parents;
    auto tip = block_on(source_store_.get_ref(branch)).value();
    if (!tip) tip = block_on(source_store_.get_ref("refs/heads/main")).value();
    if (tip) parents.push_back(*tip);
    const Version version = put_version(source_store_, xml, std::move(parents));
    EXPECT_TRUE(block_on(source_store_.set_ref(branch, version.commit)));
    return version;
  }
  // Brings the source's `branch` to the destination, moving its ref as `rule` allows.
  void push(const sync::RefConflict& rule, const std::string& branch = "refs/heads/main") {
    auto report = block_on(sync::sync_refs(source_, source_store_, destination_, *stored_, branch, rule));
    ASSERT_TRUE(report) << report.error().display();
    ASSERT_TRUE(report->refused.empty()) << report->refused.front().error.display();
  }
  // The destination's `branch` names `version` and holds its whole document.
  void expect_arrived(const Version& version, const std::string& branch = "refs/heads/main") {
    EXPECT_EQ(block_on(stored_->get_ref(branch)).value(), version.commit);
    auto copied = block_on(korvane_repo::export_::export_xml(*stored_, version.document));
    ASSERT_TRUE(copied) << copied.error().display();
    EXPECT_EQ(*copied, block_on(korvane_repo::export_::export_xml(source_store_, version.document)).value());
  }

  MemoryStore source_store_;
  Tallying source_{source_store_};
  std::shared_ptr<MemoryStore> stored_ = std::make_shared<MemoryStore>();
  korvane_repo::verify::VerifyingObjectStore checked_{stored_};
  Tallying destination_{checked_};
  sync::FastForwardOnly fast_forward_;
};

// One edited title deep below an element with many children: the destination
// is asked about the new commit, tree, document, root, item, title and text
// only; its commit's objects in their places are read from the source (the
// old commit, tree, document, root, item and title), not the whole old tree.
TEST_F(HeldDestination, OneCommitAsksOnlyAboutTheChangedPath) {
  commit_on_main(listing(300));
  push(fast_forward_);
  const auto edited = listing(300, {{150, "<s><t>edited</t><p>body 150</p></s>"}});
  const Version version = commit_on_main(edited);
  destination_.asked = source_.read = 0;
  push(fast_forward_);
  expect_arrived(version);
  EXPECT_EQ(destination_.asked, 7u);
  EXPECT_EQ(source_.read, 13u);
}

// A branch the destination lacks, made off a branch it holds, is walked
// beside that branch's commit: a new feature branch with one deep edit asks
// about its commit (in the walk to main's) and the changed path only, as a
// push of the edit on main would.
TEST_F(HeldDestination, NewBranchAsksOnlyAboutTheChangedPath) {
  commit_on_main(listing(300));
  push(fast_forward_);
  const auto edited = listing(300, {{150, "<s><t>edited</t><p>body 150</p></s>"}});
  const Version version = commit_on("refs/heads/feature", edited);
  destination_.asked = 0;
  push(fast_forward_, "refs/heads/feature");
  expect_arrived(version, "refs/heads/feature");
  EXPECT_EQ(destination_.asked, 8u);
}

struct SendCase {
  const char* name;
  std::vector<std::string> chain;    // each commit's document on main, oldest first
  std::size_t held;                  // the destination's main names chain[held]
  std::optional<std::string> side;   // a commit on chain[0] the source holds and does not push
  std::optional<std::string> other;  // a commit on chain[held] only the destination holds, named by its main
  std::size_t feature = 0;           // the last commits of chain go on a new branch, off main or, `orphan`, off none
  bool orphan = false;
};

class HeldDestinationSends : public HeldDestination, public testing::WithParamInterface<SendCase> {};

// What the destination's commit does not hold is sent, wherever else the
// source holds it: the destination's checked batches refuse any gap.
TEST_P(HeldDestinationSends, WhatItsCommitLacks) {
  const auto& [name, chain, held, side, other, feature, orphan] = GetParam();
  Version version;
  for (std::size_t i = 0; i <= held; ++i) version = commit_on_main(chain[i]);
  push(fast_forward_);
  if (side) {
    const Version first = put_version(source_store_, chain.front(), {});
    put_version(source_store_, *side, {first.commit});
  }
  if (other) {
    const Version foreign = put_version(*stored_, *other, {version.commit});
    ASSERT_TRUE(block_on(stored_->set_ref("refs/heads/main", foreign.commit)));
  }
  const std::string branch = feature > 0 ? "refs/heads/feature" : "refs/heads/main";
  if (orphan) {
    ASSERT_TRUE(block_on(source_store_.set_ref(branch, put_version(source_store_, listing(1), {}).commit)));
  }
  for (std::size_t i = held + 1; i < chain.size(); ++i)
    version = commit_on(i + feature < chain.size() ? "refs/heads/main" : branch, chain[i]);
  const RecordingRule any(true);
  push(any, branch);
  expect_arrived(version, branch);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeldDestinationSends,
    testing::Values(
        SendCase{"shared_with_a_commit_it_lacks",
                 {listing(40), listing(40, {{5, "<s><t>title 5</t>" + kDeep + "</s>"}})},
                 0,
                 listing(40, {{7, "<s>" + kDeep + "</s>"}}),
                 {}},
        SendCase{"moved_subtree",
                 {listing(40, {{3, "<s><t>title 3</t>" + kDeep + "</s>"}}),
                  listing(40, {{30, "<s><t>title 30</t><p>body 30</p><x>" + kDeep + "</x></s>"}})},
                 0,
                 {},
                 {}},
        SendCase{"moved_and_changed_subtree",
                 {listing(40, {{3, "<s><t>title 3</t>" + kDeep + "</s>"}}),
                  listing(41, {{0, "<s><q><u>deep</u><v><w>changed</w></v></q></s>"}})},
                 0,
                 {},
                 {}},
        SendCase{"commit_it_holds_unknown_to_the_source",
                 {listing(40), listing(40, {{5, "<s><t>edited 5</t>" + kDeep + "</s>"}})},
                 0,
                 {},
                 listing(40, {{6, "<s><t>other 6</t><p>" + kDeep + "</p></s>"}})},
        SendCase{"several_commits_behind",
                 {listing(40), listing(40, {{5, "<s><t>title 5</t>" + kDeep + "</s>"}}),
                  listing(40, {{5, "<s><t>title 5</t>" + kDeep + "</s>"}, {9, "<s><t>edited 9</t></s>"}}),
                  listing(39, {{5, "<s>" + kDeep + "</s>"}})},
                 0,
                 {},
                 {}},
        SendCase{"new_branch_off_a_commit_it_lacks",
                 {listing(40), listing(40, {{5, "<s><t>title 5</t>" + kDeep + "</s>"}}),
                  listing(40, {{5, "<s><t>title 5</t>" + kDeep + "</s>"}, {9, "<s><t>edited 9</t></s>"}})},
                 0,
                 {},
                 {},
                 1},
        SendCase{"new_branch_where_its_refs_name_commits_the_source_lacks",
                 {listing(40), listing(40, {{5, "<s><t>edited 5</t>" + kDeep + "</s>"}})},
                 0,
                 {},
                 listing(40, {{6, "<s><t>other 6</t><p>" + kDeep + "</p></s>"}}),
                 1},
        SendCase{"new_branch_of_another_history",
                 {listing(40, {{3, "<s><t>title 3</t>" + kDeep + "</s>"}}),
                  listing(41, {{0, "<s><q><u>deep</u><v><w>changed</w></v></q></s>"}})},
                 0,
                 {},
                 {},
                 1,
                 true}),
    [](const testing::TestParamInfo<SendCase>& info) { return std::string(info.param.name); });

// Random edits and moves of nested documents at every depth, pushed every
// few commits: each push arrives whole at a destination that checks it.
TEST_F(HeldDestination, EveryPushOfNestedEditsArrives) {
  std::mt19937 rng(23);
  Nested root = Nested::random(rng, 0);
  for (int round = 0; round < 40; ++round) {
    if (rng() % 3 == 0) {
      // Moves a subtree below another node, maybe at another depth.
      Nested* from = &root;
      while (!from->children.empty() && rng() % 3 != 0) from = &from->children[rng() % from->children.size()];
      if (!from->children.empty()) {
        const auto at = rng() % from->children.size();
        Nested moved = std::move(from->children[at]);
        from->children.erase(from->children.begin() + static_cast<std::ptrdiff_t>(at));
        Nested* to = &root;
        while (!to->children.empty() && rng() % 3 != 0) to = &to->children[rng() % to->children.size()];
        to->children.push_back(std::move(moved));
      }
    } else {
      root.edit(rng, round);
    }
    const std::string xml = root.xml();
    const Version version = commit_on_main(xml);
    if (rng() % 3 != 0) continue;
    // Now and then as a branch the destination lacks yet.
    const std::string branch = rng() % 2 == 0 ? "refs/heads/main" : "refs/heads/b" + std::to_string(round);
    ASSERT_TRUE(block_on(source_store_.set_ref(branch, version.commit)));
    push(fast_forward_, branch);
    expect_arrived(version, branch);
  }
}

}  // namespace

namespace {

using korvane_repo::store::HashedObject;
using korvane_repo::store::Transaction;

// Forwards to a memory store and records, for each committed transaction, the
// hashes put in it in put order.
class BatchRecorder final : public ObjectStore {
 public:
  template <typename T>
  using Async = korvane_repo::store::awaitable<korvane_repo::error::Result<T>>;
  Async<std::optional<korvane_repo::object::Object>> get(ContentHash hash) const override { return inner.get(hash); }
  Async<bool> contains(ContentHash hash) const override { return inner.contains(hash); }
  Async<std::unique_ptr<Transaction>> transaction() const override {
    auto tx = co_await inner.transaction();
    if (!tx) co_return std::unexpected(tx.error());
    co_return std::make_unique<Recorded>(std::move(*tx), batches);
  }
  Async<std::optional<HashedObject>> get_by_inclusive_hash(ContentHash h) const override {
    return inner.get_by_inclusive_hash(h);
  }
  std::unique_ptr<korvane_repo::store::SubtreeStream> subtree(ContentHash root) const override {
    return inner.subtree(root);
  }

  MemoryStore inner;
  mutable std::vector<std::vector<ContentHash>> batches;

 private:
  class Recorded final : public Transaction {
   public:
    Recorded(std::unique_ptr<Transaction> inner, std::vector<std::vector<ContentHash>>& batches)
        : inner_(std::move(inner)), batches_(batches) {}
    Async<void> put(ContentHash hash, korvane_repo::object::Object object) override {
      puts_.push_back(hash);
      return inner_->put(hash, std::move(object));
    }
    Async<void> commit() override {
      batches_.push_back(std::exchange(puts_, {}));
      return inner_->commit();
    }
    Async<void> rollback() override {
      puts_.clear();
      return inner_->rollback();
    }

   private:
    std::unique_ptr<Transaction> inner_;
    std::vector<std::vector<ContentHash>>& batches_;
    std::vector<ContentHash> puts_;
  };
};

struct OrderCase {
  std::string name;
  bool whole;  // transfer_all_objects, else transfer_objects
  std::optional<std::size_t> batch_bytes;
};

class TransferOrder : public testing::TestWithParam<OrderCase> {};

// Whatever way the objects are read and however they are cut into batches,
// each object reachable from the commit is written once, in batches within
// their bound (an object over it alone), and the document comes out as it
// went in. Repeated items share their objects. Each object is written after
// every object it links to, except in the stream's one transaction, which
// puts them as they come (nothing is visible before its commit).
TEST_P(TransferOrder, WritesEachObjectOnceAfterItsLinksWithinTheBound) {
  const auto& [name, whole, batch_bytes] = GetParam();
  const MemoryStore source;
  std::map<int, std::string> items;
  for (int i = 0; i < 24; i += 3) items[i] = "<s><t>same</t>" + kDeep + "</s>";
  items[5] = "<s><t>" + std::string(700, 'x') + "</t></s>";
  const auto first = put_version(source, listing(30, items), {});
  const auto version = put_version(source, listing(31, items), {first.commit});

  BatchRecorder destination;
  auto written = block_on(whole ? sync::transfer_all_objects(source, destination, version.commit, batch_bytes)
                                : sync::transfer_objects(source, destination, version.commit, batch_bytes));
  ASSERT_TRUE(written) << written.error().display();

  std::map<ContentHash, std::size_t> place;  // in the order of writing
  for (const auto& batch : destination.batches) {
    std::size_t bytes = 0;
    for (const auto& hash : batch) {
      EXPECT_TRUE(place.emplace(hash, place.size()).second) << "written twice: " << hash.to_prefixed();
      bytes += block_on(source.get(hash)).value()->serialize().size();
    }
    if (batch_bytes && batch.size() > 1) {
      EXPECT_LE(bytes, *batch_bytes);
    }
  }
  EXPECT_EQ(*written, place.size());
  for (const auto& [hash, at] : place) {
    std::vector<ContentHash> links;
    korvane_repo::store::append_links(*block_on(source.get(hash)).value(), links);
    for (const auto& link : links) {
      const auto linked = place.find(link);
      ASSERT_NE(linked, place.end()) << "not written: " << link.to_prefixed();
      if (!whole || batch_bytes) {
        EXPECT_LT(linked->second, at);
      }
    }
  }
  if (!batch_bytes) {
    EXPECT_EQ(destination.batches.size(), 1u);
  } else if (*batch_bytes == 1) {
    EXPECT_EQ(destination.batches.size(), place.size());
  } else {
    EXPECT_GT(destination.batches.size(), 5u);
  }
  for (const auto& document : {first.document, version.document})
    EXPECT_EQ(block_on(korvane_repo::export_::export_xml(destination.inner, document)).value(),
              block_on(korvane_repo::export_::export_xml(source, document)).value());
}

INSTANTIATE_TEST_SUITE_P(Ways, TransferOrder,
                         testing::Values(OrderCase{"stream_one_transaction", true, std::nullopt},
                                         OrderCase{"stream_batches", true, 400},
                                         OrderCase{"stream_one_object_each", true, 1},
                                         OrderCase{"search_one_transaction", false, std::nullopt},
                                         OrderCase{"search_batches", false, 400}),
                         [](const auto& info) { return info.param.name; });

// Objects that link to each other in a circle (only a forged source can hold
// them) are ordered all the same, and the check of the destination refuses
// them: nothing is stored.
TEST(FreshDestination, RefusesObjectsLinkingInACircle) {
  namespace object = korvane_repo::object;
  const MemoryStore forged;
  object::ElementObject a{.local_name = "a", .children = {h("b")}};
  object::ElementObject b{.local_name = "b", .children = {h("a")}};
  {
    auto tx = block_on(forged.transaction()).value();
    ASSERT_TRUE(block_on(tx->put(h("a"), a)));
    ASSERT_TRUE(block_on(tx->put(h("b"), b)));
    ASSERT_TRUE(block_on(tx->put(h("tree"), object::TreeObject{{{"d.xml", h("a")}}})));
    ASSERT_TRUE(block_on(tx->commit()));
  }
  for (const auto batch_bytes : {std::optional<std::size_t>(), std::optional<std::size_t>(4096)}) {
    SCOPED_TRACE(batch_bytes ? "in batches" : "in one transaction");
    const auto stored = std::make_shared<MemoryStore>();
    const korvane_repo::verify::VerifyingObjectStore checked(stored);
    auto refused = block_on(sync::transfer_all_objects(forged, checked, h("tree"), batch_bytes));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), korvane_repo::error::ErrorKind::InvalidObject) << refused.error().display();
    for (const auto* seed : {"a", "b", "tree"}) EXPECT_FALSE(block_on(stored->contains(h(seed))).value()) << seed;
  }
}

// Notes, at each batch put, how many objects the source's stream had yielded
// by then; every batch goes through the check.
class ReadAtPut final : public CheckedObjects {
 public:
  ReadAtPut(std::shared_ptr<const MemoryStore> inner, const std::size_t& read)
      : CheckedObjects(std::move(inner)), read_(read) {}
  Async<std::unique_ptr<Transaction>> transaction() const override {
    auto inner = co_await checked_.transaction();
    if (!inner) co_return std::unexpected(inner.error());
    co_return std::make_unique<Noting>(std::move(*inner), read_, read_at_put);
  }
  mutable std::vector<std::size_t> read_at_put;

 private:
  class Noting final : public Transaction {
   public:
    Noting(std::unique_ptr<Transaction> inner, const std::size_t& read, std::vector<std::size_t>& noted)
        : inner_(std::move(inner)), read_(read), noted_(noted) {}
    Async<void> put(ContentHash hash, korvane_repo::object::Object object) override {
      return inner_->put(hash, std::move(object));
    }
    Async<void> put_all(std::vector<HashedObject> objects) override {
      noted_.push_back(read_);
      return inner_->put_all(std::move(objects));
    }
    Async<void> commit() override { return inner_->commit(); }
    Async<void> rollback() override { return inner_->rollback(); }

   private:
    std::unique_ptr<Transaction> inner_;
    const std::size_t& read_;
    std::vector<std::size_t>& noted_;
  };

  const std::size_t& read_;
};

// Into a fresh destination taking bounded batches, the first batches are put
// while the source's stream is still read, not once it is read whole; a
// history of nested documents edited at random depths arrives whole through
// the check of every batch.
TEST(FreshDestination, PutsBatchesWhileTheStreamIsStillRead) {
  std::mt19937 rng(7);
  korvane_test::Nested root{"r", "", {}};
  for (int i = 0; i < 30; ++i) root.children.push_back(korvane_test::Nested::random(rng, 1));
  const MemoryStore source_store;
  std::vector<Version> versions;
  for (int round = 0; round < 12; ++round) {
    root.edit(rng, round);
    versions.push_back(put_version(source_store, root.xml(),
                                   versions.empty() ? std::vector<ContentHash>{} : std::vector{versions.back().commit}));
  }
  const Tallying source(source_store);
  const auto stored = std::make_shared<MemoryStore>();
  const ReadAtPut destination(stored, source.read);
  auto written = block_on(sync::transfer_all_objects(source, destination, versions.back().commit, 256));
  ASSERT_TRUE(written) << written.error().display();
  EXPECT_EQ(*written, source.read);
  ASSERT_GT(destination.read_at_put.size(), 4u);
  EXPECT_LT(destination.read_at_put.front(), source.read / 2);
  for (const auto& version : versions)
    EXPECT_EQ(block_on(korvane_repo::export_::export_xml(*stored, version.document)).value(),
              block_on(korvane_repo::export_::export_xml(source_store, version.document)).value());
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
