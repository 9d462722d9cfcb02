// The repository server driven through Server::handle, without a transport:
// transaction ids and ownership, ref writes and their notifications, subtree
// replies and disconnection.
#include "repo/store/remote/server.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

#include "repo/model/hash.hpp"
#include "repo/runtime/runtime.hpp"
#include "repo/store/memory/memory.hpp"
#include "support/counted_reads.hpp"
#include "support/object_maps.hpp"
#include "support/remote_support.hpp"
#include "support/store_contract.hpp"

namespace {
namespace KORVANE_TEST_FILE {

// The helpers of the contract suite are used here, the suite itself is not.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(StoreContract);

namespace {

using namespace korvane_repo::store::remote;
using korvane_repo::error::Error;
using korvane_repo::error::Result;
using korvane_repo::runtime::block_on;
using korvane_repo::store::HashedObject;
using korvane_repo::store::SubtreeItem;
using korvane_repo::store::memory::MemoryStore;
using korvane_test::CountedReads;
using korvane_test::h;
using korvane_test::text;
using Replies = std::vector<ServerMessage>;
using boost::asio::awaitable;

// Objects whose transactions fail their commit, and their first rollback
// when asked, and count their rollbacks; the subtree of anything is empty.
class FailingObjects final : public korvane_repo::store::ObjectStore {
 public:
  // Held through a shared pointer by the store and its transactions, so a test can still read the
  // counts after the server has destroyed a transaction.
  struct Counts {
    std::atomic<int> rollbacks = 0;
    std::atomic<bool> fail_first_rollback = false;
  };

  awaitable<Result<std::optional<Object>>> get(ContentHash) const override { co_return std::nullopt; }
  awaitable<Result<bool>> contains(ContentHash) const override { co_return false; }
  awaitable<Result<std::optional<HashedObject>>> get_by_inclusive_hash(ContentHash) const override {
    co_return std::nullopt;
  }
  awaitable<Result<std::unique_ptr<korvane_repo::store::Transaction>>> transaction() const override {
    // Each transaction gets the store's own counters, so the rollbacks of all of them add up in
    // one place.
    co_return std::make_unique<Tx>(counts);
  }
  std::unique_ptr<korvane_repo::store::SubtreeStream> subtree(ContentHash) const override {
    return std::make_unique<Empty>();
  }

  std::shared_ptr<Counts> counts = std::make_shared<Counts>();

 private:
  struct Tx final : korvane_repo::store::Transaction {
    explicit Tx(std::shared_ptr<Counts> c) : counts(std::move(c)) {}
    // Puts succeed and are dropped, so only the commit can fail.
    awaitable<Result<void>> put(ContentHash, Object) override { co_return Result<void>(); }
    // Fails each time, which lets a test see what the server does with a transaction whose commit
    // did not go through.
    awaitable<Result<void>> commit() override { co_return std::unexpected(Error::storage("disk full")); }
    awaitable<Result<void>> rollback() override {
      // The count goes up before the failure is decided, so a failed rollback is counted too. With
      // fail_first_rollback set, two rollbacks give one error, one success and a count of 2.
      const bool first = counts->rollbacks++ == 0;
      if (first && counts->fail_first_rollback) co_return std::unexpected(Error::storage("rollback failed"));
      co_return Result<void>();
    }
    std::shared_ptr<Counts> counts;
  };
  struct Empty final : korvane_repo::store::SubtreeStream {
    // Ends at once and without an error, so the server's reply is the closing SubtreeEnd alone.
    awaitable<std::optional<SubtreeItem>> next() override { co_return std::nullopt; }
  };
};

// A server over "main" (a memory store) and "failing" (FailingObjects with
// memory refs), with `connections` registered connections (ids 1 to n).
struct Rig {
  // Verification is off by default here, so that tests can put objects under made-up hashes such
  // as h("a"). Tests that need the checks pass {} to get the server's own defaults.
  explicit Rig(int connections, server::Options options = {.verify_objects = false}) : server(provider, options) {
    provider->add("main", transport::make_store(main));
    // Shares the refs of the main store; only the objects come from FailingObjects.
    provider->add("failing", transport::Store{failing, main, main});
    for (int i = 0; i < connections; ++i) {
      auto [id, queue] = server.register_connection();
      // Ids must run from 1 without gaps, because told() finds the queue of connection c at index
      // c - 1.
      EXPECT_EQ(id, static_cast<server::ConnectionId>(i + 1));
      notifications.push_back(queue);
    }
  }
  Replies handle(server::ConnectionId connection, ClientMessage message) {
    // Returns once the server has produced all replies to the request, so notifications caused by
    // it can be read straight afterwards.
    return block_on(server.handle(std::move(message), connection));
  }
  // What connection `c` was told since the last call.
  Replies told(server::ConnectionId c) {
    // try_pop does not wait, so an idle connection gives an empty list. Reading takes the messages
    // out of the queue, and a second call returns only newer ones.
    Replies out;
    while (auto m = notifications[c - 1]->try_pop()) out.push_back(std::move(*m));
    return out;
  }

  // Members are initialised in this order, whatever the constructor says. The provider must stay
  // above the server, which is built from it, and the stores are ready before the constructor body
  // adds them.
  std::shared_ptr<MemoryStore> main = std::make_shared<MemoryStore>();
  std::shared_ptr<FailingObjects> failing = std::make_shared<FailingObjects>();
  std::shared_ptr<korvane_test::MapProvider> provider = std::make_shared<korvane_test::MapProvider>();
  server::Server server;
  std::vector<server::Notifications> notifications;
};

// The bare message, without the "storage error: " prefix that display() puts before the two
// constants below. The expected replies depend on this difference.
std::string not_found(TxId tx) { return fmt::format("transaction not found: {}", tx); }
const std::string kUnknownRepo = Error::storage("repository not found: nope").display();
const std::string kDiskFull = Error::storage("disk full").display();

// An empty old value means that the ref did not exist before, an empty new one that it is gone.
// The repository is fixed to main.
reply::RefUpdated updated(std::string name, std::optional<ContentHash> old, std::optional<ContentHash> now) {
  return {"main", std::move(name), old, now};
}

// One request on one connection, the replies it gets, and what each
// connection is told meanwhile (connections not listed are told nothing).
struct Step {
  server::ConnectionId connection;
  ClientMessage request;
  Replies replies;
  // Leaving this out asserts that nobody was notified.
  std::map<server::ConnectionId, Replies> told = {};
};

struct Scenario {
  std::string name;
  // How many connections the Rig registers; the steps may use the ids from 1 up to this number.
  int connections;
  std::vector<Step> steps;
};

class ServerScenario : public testing::TestWithParam<Scenario> {};

TEST_P(ServerScenario, RepliesAndNotifications) {
  const Scenario& scenario = GetParam();
  // A new server for each scenario, so transaction ids start from 1 again and the expected ids can
  // be written as literals.
  Rig rig(scenario.connections);
  for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
    const Step& step = scenario.steps[i];
    EXPECT_EQ(rig.handle(step.connection, step.request), step.replies) << "step " << i + 1;
    // All connections are drained after each step, the sender included. A stray message is thus
    // reported at the step that caused it and cannot spill into the next one.
    for (int c = 1; c <= scenario.connections; ++c) {
      const auto expected = step.told.contains(c) ? step.told.at(c) : Replies{};
      EXPECT_EQ(rig.told(c), expected) << "step " << i + 1 << ", connection " << c;
    }
  }
}

// A refused begin uses up no transaction id: after 1 and 2 comes an error, then 3. Rolling back an
// unknown or foreign transaction answers Ok but does nothing, as connection 1 can still put and
// commit afterwards. Setting a ref to the value it has, or deleting an absent one, still notifies
// the others; a failed compare-and-swap does not. An expected value of nullopt means that the ref
// must not exist, so it fails against h("1").
INSTANTIATE_TEST_SUITE_P(
    Table, ServerScenario,
    testing::Values(
        Scenario{"TransactionIdsCountServerWide",
                 2,
                 {
                     {1, request::BeginTransaction{1, "main"}, {reply::TransactionCreated{1, 1}}},
                     {2, request::BeginTransaction{1, "main"}, {reply::TransactionCreated{1, 2}}},
                     {1, request::BeginTransaction{2, "nope"}, {reply::Error{2, kUnknownRepo}}},
                     {2, request::BeginTransaction{2, "main"}, {reply::TransactionCreated{2, 3}}},
                 }},
        Scenario{"TransactionsBelongToTheirConnection",
                 2,
                 {
                     {1, request::BeginTransaction{1, "main"}, {reply::TransactionCreated{1, 1}}},
                     {2, request::TxPut{1, 1, h("a"), text("a")}, {reply::Error{1, not_found(1)}}},
                     {2, request::TxCommit{2, 1}, {reply::Error{2, not_found(1)}}},
                     {2, request::TxRollback{3, 1}, {reply::Ok{3}}},
                     {1, request::TxPut{2, 1, h("a"), text("a")}, {reply::Ok{2}}},
                     {1, request::TxCommit{3, 1}, {reply::Ok{3}}},
                     {2, request::Get{4, "main", h("a")}, {reply::Object{4, text("a")}}},
                     {1, request::TxCommit{4, 1}, {reply::Error{4, not_found(1)}}},
                     {1, request::TxRollback{5, 99}, {reply::Ok{5}}},
                 }},
        Scenario{"FailedCommitLeavesTheTransactionOpen",
                 1,
                 {
                     {1, request::BeginTransaction{1, "failing"}, {reply::TransactionCreated{1, 1}}},
                     {1, request::TxCommit{2, 1}, {reply::Error{2, kDiskFull}}},
                     {1, request::TxPut{3, 1, h("a"), text("a")}, {reply::Ok{3}}},
                     {1, request::TxRollback{4, 1}, {reply::Ok{4}}},
                     {1, request::TxCommit{5, 1}, {reply::Error{5, not_found(1)}}},
                 }},
        Scenario{"RefWritesTellTheOtherConnections",
                 3,
                 {
                     {1,
                      request::SetRef{1, "main", "refs/heads/x", h("1")},
                      {reply::RefSet{1}},
                      {{2, {updated("refs/heads/x", {}, h("1"))}}, {3, {updated("refs/heads/x", {}, h("1"))}}}},
                     {1,
                      request::SetRef{2, "main", "refs/heads/x", h("1")},
                      {reply::RefSet{2}},
                      {{2, {updated("refs/heads/x", h("1"), h("1"))}}, {3, {updated("refs/heads/x", h("1"), h("1"))}}}},
                     {2, request::CasRef{1, "main", "refs/heads/x", h("0"), h("2")}, {reply::CasResult{1, false}}},
                     {2, request::CasRef{2, "main", "refs/heads/x", std::nullopt, h("2")}, {reply::CasResult{2, false}}},
                     {2,
                      request::CasRef{3, "main", "refs/heads/x", h("1"), h("2")},
                      {reply::CasResult{3, true}},
                      {{1, {updated("refs/heads/x", h("1"), h("2"))}}, {3, {updated("refs/heads/x", h("1"), h("2"))}}}},
                     {3,
                      request::DeleteRef{1, "main", "refs/heads/absent"},
                      {reply::RefDeleted{1}},
                      {{1, {updated("refs/heads/absent", {}, {})}}, {2, {updated("refs/heads/absent", {}, {})}}}},
                     {1, request::SetRef{3, "nope", "refs/heads/x", h("3")}, {reply::Error{3, kUnknownRepo}}},
                     {1, request::GetRef{4, "main", "refs/heads/x"}, {reply::Ref{4, h("2")}}},
                 }},
        Scenario{"ALoneWriterTellsNobody",
                 1,
                 {
                     {1, request::SetRef{1, "main", "refs/heads/x", h("1")}, {reply::RefSet{1}}},
                     {1, request::DeleteRef{2, "main", "refs/heads/x"}, {reply::RefDeleted{2}}},
                 }},
        Scenario{"SubtreeRepliesItemByItem",
                 1,
                 {
                     {1, request::Subtree{1, "failing", h("any")}, {reply::SubtreeEnd{1}}},
                     {1, request::Subtree{2, "nope", h("any")}, {reply::Error{2, kUnknownRepo}}},
                 }}),
    [](const auto& info) { return info.param.name; });

TEST(Server, SubtreeFailingMidStreamEndsWithErrorInsteadOfEnd) {
  Rig rig(1);
  // Filled directly through the store, so no transaction of the server is involved.
  auto tx = block_on(rig.main->transaction());
  ASSERT_TRUE(tx);
  ASSERT_TRUE(block_on((*tx)->put(h("root"), korvane_test::element("root", {"child"}))));
  // The child names an object that is never stored, so the walk breaks after two good items.
  ASSERT_TRUE(block_on((*tx)->put(h("child"), korvane_test::element("child", {"missing"}))));
  ASSERT_TRUE(block_on((*tx)->commit()));
  // Items already read are still sent, in walk order. The error then takes the place of
  // SubtreeEnd, so a client must accept either as the end of the stream.
  const Replies expected{
      reply::SubtreeItem{7, h("root"), korvane_test::element("root", {"child"})},
      reply::SubtreeItem{7, h("child"), korvane_test::element("child", {"missing"})},
      reply::Error{7, Error::not_found(h("missing")).display()},
  };
  EXPECT_EQ(rig.handle(1, request::Subtree{7, "main", h("root")}), expected);
}

TEST(Server, DisconnectRollsBackEveryOpenTransactionAndStopsNotifications) {
  Rig rig(2);
  // Makes the first of the two rollbacks fail, to show that the disconnect goes on to the next
  // transaction.
  rig.failing->counts->fail_first_rollback = true;
  // Connection 1 opens transactions 1 and 2, connection 2 opens transaction 3.
  EXPECT_EQ(rig.handle(1, request::BeginTransaction{1, "failing"}), (Replies{reply::TransactionCreated{1, 1}}));
  EXPECT_EQ(rig.handle(1, request::BeginTransaction{2, "failing"}), (Replies{reply::TransactionCreated{2, 2}}));
  EXPECT_EQ(rig.handle(2, request::BeginTransaction{1, "failing"}), (Replies{reply::TransactionCreated{1, 3}}));

  block_on(rig.server.disconnect(1));
  EXPECT_EQ(rig.failing->counts->rollbacks, 2);  // the first failed, the second still ran
  // Index 0 is the queue of connection 1. The Rig keeps its own handle to it, so it can be
  // examined after the disconnect.
  EXPECT_TRUE(rig.notifications[0]->is_closed());

  // Without the disconnect, connection 1 would be told of this write.
  EXPECT_EQ(rig.handle(2, request::SetRef{2, "main", "refs/heads/x", h("1")}), Replies{reply::RefSet{2}});
  EXPECT_EQ(rig.told(1), Replies{});
  // The other connection's transaction is untouched.
  EXPECT_EQ(rig.handle(2, request::TxPut{3, 3, h("a"), text("a")}), Replies{reply::Ok{3}});
  // Still 2: a third rollback would mean that connection 2's transaction had been ended as well.
  EXPECT_EQ(rig.failing->counts->rollbacks, 2);
}

TEST(Server, ListsRepositoriesOfTheProvider) {
  // A provider with no repositories gives an empty list, not an error. Connection 1 is not
  // registered on this server, which this request does not need.
  server::Server empty(std::make_shared<korvane_test::MapProvider>());
  EXPECT_EQ(block_on(empty.handle(request::ListRepositories{3}, 1)), (Replies{reply::RepositoryList{3, {}}}));
  Rig rig(1);
  // failing comes first although the Rig adds main first: the names are expected in alphabetical
  // order.
  EXPECT_EQ(rig.handle(1, request::ListRepositories{4}), (Replies{reply::RepositoryList{4, {"failing", "main"}}}));
}

}  // namespace

namespace {

// The reply to a refused request is a single Error that carries the request's id.
Replies refusal(RequestId id, std::string message) { return Replies{reply::Error{id, std::move(message)}}; }

// Opens a transaction on main and returns its id. On failure the test is marked as failed and 0
// comes back, which is no real transaction, as the ids start at 1.
TxId begin(Rig& rig, server::ConnectionId c, RequestId id) {
  const auto replies = rig.handle(c, request::BeginTransaction{id, "main"});
  EXPECT_EQ(replies.size(), 1u);
  const auto* created = std::get_if<reply::TransactionCreated>(&replies.front());
  EXPECT_NE(created, nullptr);
  return created ? created->tx_id : 0;
}

TEST(ServerLimits, OpenTransactionsAndUncommittedBytesAreCappedPerConnection) {
  // Two limits are tested in one run: at most 2 open transactions and 2000 pending bytes for each
  // connection.
  Rig rig(2, {.verify_objects = false, .max_transactions = 2, .max_pending_bytes = 2000});
  const TxId first = begin(rig, 1, 1);
  begin(rig, 1, 2);
  // The refused begin must not disturb the two open transactions; the first one is used again
  // below.
  EXPECT_EQ(rig.handle(1, request::BeginTransaction{3, "main"}),
            refusal(3, "too many open transactions on this connection (limit 2)"));
  begin(rig, 2, 4);  // another connection has its own allowance

  const std::string big(900, 'x');
  EXPECT_EQ(rig.handle(1, request::TxPut{5, first, h("1"), text(big)}), Replies{reply::Ok{5}});
  // The two texts add up to 1800 bytes, below the limit of 2000, yet the second put is refused: an
  // object counts for more than its text. Changing the text size or the limit can therefore move
  // the point of refusal.
  EXPECT_EQ(rig.handle(1, request::TxPut{6, first, h("2"), text(big)}),
            refusal(6, "too much uncommitted data on this connection (limit 2000 bytes); "
                                    "commit or roll back first"));
  EXPECT_EQ(rig.handle(1, request::TxCommit{7, first}), Replies{reply::Ok{7}});
  // Committed data no longer counts, and the transaction slot is free again.
  const TxId third = begin(rig, 1, 8);
  // The same put that was refused before the commit now fits.
  EXPECT_EQ(rig.handle(1, request::TxPut{9, third, h("2"), text(big)}), Replies{reply::Ok{9}});
}

// Two connections' puts fit under the server-wide total, a third's does not
// until one of the first two lets its bytes go, whichever way it does.
TEST(ServerLimits, UncommittedBytesAreCappedOverAllConnections) {
  using Free = std::function<Replies(Rig&, TxId)>;
  struct Case {
    std::string name;
    std::string repo;  // of the first connection's transaction
    // The action that should let go of the first connection's bytes; it gets that connection's
    // transaction id.
    Free free;
    // The replies expected from that action. A disconnect is not a request, so it has none.
    Replies freed;
  };
  // A failed commit belongs in this list: the transaction stays open afterwards, but its pending
  // bytes no longer count against the server.
  const Case cases[] = {
      {"commit", "main", [](Rig& rig, TxId tx) { return rig.handle(1, request::TxCommit{9, tx}); }, {reply::Ok{9}}},
      {"rollback", "main", [](Rig& rig, TxId tx) { return rig.handle(1, request::TxRollback{9, tx}); }, {reply::Ok{9}}},
      {"failed commit", "failing", [](Rig& rig, TxId tx) { return rig.handle(1, request::TxCommit{9, tx}); },
       {reply::Error{9, kDiskFull}}},
      {"disconnect", "main",
       [](Rig& rig, TxId) {
         block_on(rig.server.disconnect(1));
         return Replies{};
       },
       {}},
  };
  const std::string big(900, 'x');
  for (const auto& c : cases) {
    // Each connection puts one object and stays below its own 2000 bytes, so only the total can
    // refuse. Two objects fit into 2500, while three texts alone make 2700.
    Rig rig(3, {.verify_objects = false, .max_pending_bytes = 2000, .max_total_pending_bytes = 2500});
    // begin() only opens on main, and this transaction's repository depends on the case.
    const auto opened = rig.handle(1, request::BeginTransaction{1, c.repo});
    ASSERT_EQ(opened.size(), 1u) << c.name;
    const TxId first = std::get<reply::TransactionCreated>(opened.front()).tx_id;
    const TxId second = begin(rig, 2, 2);
    const TxId third = begin(rig, 3, 3);
    EXPECT_EQ(rig.handle(1, request::TxPut{4, first, h("1"), text(big)}), Replies{reply::Ok{4}}) << c.name;
    EXPECT_EQ(rig.handle(2, request::TxPut{5, second, h("2"), text(big)}), Replies{reply::Ok{5}}) << c.name;
    // This connection holds nothing yet, so the message speaks of the server and advises waiting,
    // where the limit for one connection advises a commit or rollback.
    EXPECT_EQ(rig.handle(3, request::TxPut{6, third, h("3"), text(big)}),
              refusal(6, "too much uncommitted data on this server (limit 2500 bytes); try again later"))
        << c.name;
    EXPECT_EQ(c.free(rig, first), c.freed) << c.name;
    // The same put in the same transaction: the refusal left transaction three open and usable.
    EXPECT_EQ(rig.handle(3, request::TxPut{7, third, h("3"), text(big)}), Replies{reply::Ok{7}}) << c.name;
  }
}

// Notifications a connection has not taken pile up to the cap; the next one
// ends it: its queue is closed, emptied and says why. Replies waiting in the
// same queue do not count, and a connection that reads keeps up.
TEST(ServerLimits, AConnectionThatFallsBehindOnNotificationsIsEndedWithTheReason) {
  Rig rig(3, {.verify_objects = false, .max_queued_notifications = 3});
  // Five replies go into connection 2's queue, more than the cap of 3. If replies counted, the
  // queue would close at the first notification.
  for (RequestId id = 1; id <= 5; ++id) rig.notifications[1]->push(reply::Ok{id});
  Replies seen_by_reader;
  for (RequestId id = 1; id <= 4; ++id) {
    // Connection 1 writes, connection 2 never reads, and connection 3 reads after each write.
    const auto target = h(std::to_string(id));
    EXPECT_EQ(rig.handle(1, request::SetRef{id, "main", "refs/heads/x", target}), Replies{reply::RefSet{id}});
    // Three unread notifications are allowed, so ids 1 to 3 leave the queue open and the fourth
    // closes it.
    EXPECT_EQ(rig.notifications[1]->is_closed(), id == 4) << "after notification " << id;
    // Emptying the queue in each round keeps connection 3 at one unread notification at most.
    for (auto& m : rig.told(3)) seen_by_reader.push_back(std::move(m));
  }
  EXPECT_EQ(rig.notifications[1]->abandoned(), "client fell behind: more than 3 notifications unread");
  // Neither the five replies nor the three waiting notifications are left: closing for this reason
  // throws the backlog away.
  EXPECT_EQ(rig.told(2), Replies{});
  EXPECT_EQ(seen_by_reader.size(), 4u);
  // An empty value means that the connection was not ended for falling behind.
  EXPECT_FALSE(rig.notifications[2]->abandoned());
}

TEST(ServerVerify, ACommitWithAMismatchedObjectIsRefusedWhole) {
  // Empty braces select the server's default options, under which it verifies objects.
  Rig rig(1, {});
  // Real content hashes, unlike the made-up h() values: the checks compare an object with the hash
  // it is put under.
  const ContentHash hundred = korvane_repo::hash::hash_text("100");
  const ContentHash fine = korvane_repo::hash::hash_text("fine");
  const TxId tx = begin(rig, 1, 1);
  EXPECT_EQ(rig.handle(1, request::TxPut{2, tx, fine, text("fine")}), Replies{reply::Ok{2}});
  // The put is accepted although the content does not belong to the hash; the check runs at the
  // commit.
  EXPECT_EQ(rig.handle(1, request::TxPut{3, tx, hundred, text("999999")}), Replies{reply::Ok{3}});
  EXPECT_EQ(rig.handle(1, request::TxCommit{4, tx}),
            refusal(4, "invalid object: object " + hundred.to_prefixed() + " does not match its content"));
  // The sound object is not stored either: one mismatch refuses the whole transaction.
  EXPECT_FALSE(block_on(rig.main->contains(fine)).value());
  EXPECT_FALSE(block_on(rig.main->contains(hundred)).value());
  // The transaction stays open and empty: a genuine put then commits.
  EXPECT_EQ(rig.handle(1, request::TxPut{5, tx, hundred, text("100")}), Replies{reply::Ok{5}});
  // Would fail again if the mismatched object were still pending in the transaction.
  EXPECT_EQ(rig.handle(1, request::TxCommit{6, tx}), Replies{reply::Ok{6}});
  EXPECT_EQ(block_on(rig.main->get(hundred)).value(), text("100"));
}

TEST(Server, AnErrorReplyEchoesOnlyAShortPrefixOfItsInput) {
  Rig rig(1);
  // The unknown repository name comes back in the error text, so a client could otherwise make the
  // reply as long as it likes. The name ends in a two-byte character.
  const auto replies = rig.handle(1, request::GetRef{1, std::string(5000, 'z') + "\xc3\xa9", "refs/heads/main"});
  ASSERT_EQ(replies.size(), 1u);
  const auto& message = std::get<reply::Error>(replies.front()).message;
  // The 3 extra bytes are the dots that mark the cut.
  EXPECT_LE(message.size(), server::kMaxErrorText + 3);
  EXPECT_TRUE(message.starts_with("storage error: repository not found: zzz")) << message;
  EXPECT_TRUE(message.ends_with("z...")) << message;
  // Cut on a character boundary.
  const std::string accented = "storage error: repository not found: " + std::string(262, 'z') + "\xc3\xa9";
  // The fixed part of the message has 37 bytes, so substr(37) leaves the repository name. With 262
  // letters the é takes up bytes 299 and 300, counted from 0. A cut after 300 bytes would split
  // it, so the text ends after 299 and the dots follow.
  const auto cut = std::get<reply::Error>(rig.handle(1, request::GetRef{2, accented.substr(37), "r"}).front()).message;
  EXPECT_EQ(cut, accented.substr(0, 299) + "...");
}

}  // namespace

namespace {

namespace object = korvane_repo::object;
using korvane_repo::hash::hash_text;
using korvane_repo::hash::object_id;

// A verifying server's refusals of ref writes: unsound names (deletions
// too), and targets the repository does not hold.
TEST(ServerVerify, RefWritesNeedASoundNameAndAHeldTarget) {
  // The second connection sends nothing; it is there to count the notifications.
  Rig rig(2, {});
  const ContentHash held = hash_text("held");
  // Never stored, so it serves as the missing target here and as a wrong expected value further
  // down.
  const ContentHash absent = hash_text("absent");
  const TxId tx = begin(rig, 1, 1);
  ASSERT_EQ(rig.handle(1, request::TxPut{2, tx, held, text("held")}), Replies{reply::Ok{2}});
  ASSERT_EQ(rig.handle(1, request::TxCommit{3, tx}), Replies{reply::Ok{3}});

  const std::string missing = "ref error: cannot set refs/heads/x: object " + absent.to_prefixed() +
                              " is not in the repository";
  EXPECT_EQ(rig.handle(1, request::SetRef{4, "main", "refs/heads/x", absent}), refusal(4, missing));
  // The expected value nullopt matches, as the ref does not exist. Only the missing target can be
  // the reason for the refusal.
  EXPECT_EQ(rig.handle(1, request::CasRef{5, "main", "refs/heads/x", std::nullopt, absent}), refusal(5, missing));
  struct Name {
    std::string name;
    std::string fault;  // empty: accepted
  };
  // The prefix refs/heads/ has 11 bytes, so 1013 letters reach exactly 1024 and are accepted,
  // while 1014 are one too many. The name with the zero byte gives its length, 14, because a plain
  // literal would end at the zero. HEADS shows that HEAD must match as a whole.
  const std::vector<Name> names = {
      {"", "empty"},
      {"refs/heads/" + std::string(1013, 'n'), ""},
      {"refs/heads/" + std::string(1014, 'n'), "longer than 1024 bytes"},
      {std::string("refs/heads/a\0b", 14), "holds a control character"},
      {"refs/heads/a\nb", "holds a control character"},
      {"refs/heads/a\x7f", "holds a control character"},
      {"heads/main", "neither HEAD nor under refs/"},
      {"HEADS", "neither HEAD nor under refs/"},
      {"HEAD", ""},
      {"refs/tags/v1", ""},
  };
  // Goes up after each request, so a name uses three ids and a reply to the wrong request cannot
  // pass.
  RequestId id = 10;
  for (const auto& [name, fault] : names) {
    const Replies expected =
        fault.empty() ? Replies{reply::RefSet{id}} : refusal(id, "ref error: invalid ref name: " + fault);
    // The target is held, so the name alone decides the outcome.
    EXPECT_EQ(rig.handle(1, request::SetRef{id, "main", name, held}), expected) << name;
    ++id;
    // For an accepted name the swap is false: the ref has just been set to held, while the request
    // expects absent. The false shows that the name passed the check.
    const Replies swapped =
        fault.empty() ? Replies{reply::CasResult{id, false}} : refusal(id, "ref error: invalid ref name: " + fault);
    EXPECT_EQ(rig.handle(1, request::CasRef{id, "main", name, absent, held}), swapped) << name;
    ++id;
    const Replies deleted = fault.empty() ? Replies{reply::RefDeleted{id}} : refusal(id, "ref error: invalid ref name: " + fault);
    // Also removes what the SetRef above wrote, so each name starts from an empty repository.
    EXPECT_EQ(rig.handle(1, request::DeleteRef{id, "main", name}), deleted) << name;
    ++id;
  }
  // Holds only if no refused name was written and each accepted one was deleted again.
  EXPECT_TRUE(block_on(rig.main->list_refs("")).value().empty());
  // Only the accepted writes and deletions were told.
  EXPECT_EQ(rig.told(2).size(), 6u);
}

// A commit or tree naming an object neither in its transaction nor stored is refused.
TEST(ServerVerify, CommitsAndTreesMustNameObjectsTheRepositoryWillHold) {
  Rig rig(1, {});
  // A valid hash of content that is never put, so whatever names it is left dangling.
  const ContentHash gone = hash_text("gone");
  const object::TreeObject empty_tree = object::TreeObject::new_({});
  // The ids are computed from the objects themselves, so they pass the content check and a refusal
  // can only come from the reference that is missing.
  const ContentHash tree = object_id(empty_tree).value();
  const object::TreeObject dangling_tree = object::TreeObject::new_({{"a.xml", gone}});
  const object::CommitObject no_tree{gone, {}, {"n", "e"}, {}, "m"};
  // Its tree is sound and put along with it, which leaves the parent as the only fault.
  const object::CommitObject no_parent{tree, {gone}, {"n", "e"}, {}, "m"};
  const object::CommitObject sound{tree, {}, {"n", "e"}, {}, "m"};
  struct Case {
    std::string name;
    std::vector<std::pair<ContentHash, object::Object>> objects;
    std::string error;  // empty: committed
  };
  const std::string not_held = Error::not_found(gone).display();
  // The accepted case must stay last. It stores the empty tree, and the case before it checks that
  // the same tree was not stored.
  const std::vector<Case> cases = {
      {"tree naming a missing document", {{object_id(dangling_tree).value(), dangling_tree}}, not_held},
      {"commit naming a missing tree", {{object_id(no_tree).value(), no_tree}}, not_held},
      {"commit naming a missing parent", {{tree, empty_tree}, {object_id(no_parent).value(), no_parent}}, not_held},
      {"commit with its tree", {{tree, empty_tree}, {object_id(sound).value(), sound}}, ""},
  };
  RequestId id = 1;
  for (const auto& c : cases) {
    const TxId tx = begin(rig, 1, id++);
    for (const auto& [hash, object] : c.objects) {
      // Puts do not look at references: the dangling objects are accepted here and refused at the
      // commit.
      ASSERT_EQ(rig.handle(1, request::TxPut{id, tx, hash, object}), Replies{reply::Ok{id}}) << c.name;
      ++id;
    }
    const Replies expected = c.error.empty() ? Replies{reply::Ok{id}} : refusal(id, c.error);
    EXPECT_EQ(rig.handle(1, request::TxCommit{id, tx}), expected) << c.name;
    ++id;
    // Closes the transaction that a refused commit leaves open. After a successful commit it names
    // a finished transaction, which is answered with Ok as well.
    EXPECT_EQ(rig.handle(1, request::TxRollback{id, tx}), Replies{reply::Ok{id}});
    ++id;
    // All or nothing: with an error, even the sound empty tree put beside the bad commit must be
    // absent.
    for (const auto& [hash, object] : c.objects)
      EXPECT_EQ(block_on(rig.main->contains(hash)).value(), c.error.empty()) << c.name;
  }
}

// Twenty chapters of ten items below a root in a namespace; `edited`: the
// first item's text.
std::string chapters(const std::string& edited) {
  std::string xml = "<p:r xmlns:p='urn:p'>";
  for (int c = 0; c < 20; ++c) {
    xml += "<p:ch n='" + std::to_string(c) + "'>";
    // Items are numbered through from 0 to 199. The first would be "0", so chapters("0") is the
    // unedited text and any other argument changes one item only.
    for (int i = 0; i < 10; ++i) xml += "<p:i>" + (c == 0 && i == 0 ? edited : std::to_string(c * 10 + i)) + "</p:i>";
    xml += "</p:ch>";
  }
  return xml + "</p:r>";
}

// Puts the objects of `xml` the store lacks, but documents, and commits them
// in one transaction of `connection`; the objects read from the store meanwhile.
std::size_t reads_to_push(Rig& rig, const CountedReads& counted, server::ConnectionId connection,
                          const std::string& xml) {
  // The repository "counted" must have been added to the provider by the caller; the Rig does not
  // have it.
  const auto replies = rig.handle(connection, request::BeginTransaction{1, "counted"});
  const auto* created = std::get_if<reply::TransactionCreated>(&replies.front());
  EXPECT_NE(created, nullptr);
  if (created == nullptr) return 0;
  RequestId id = 2;
  // Presence is looked up in rig.main and not through the counting store. Leaving out what is
  // already there makes a second push carry only the changed objects, so the server must find the
  // others itself.
  for (const auto& [hash, object] : korvane_test::objects_of(xml))
    if (!object.as<korvane_repo::object::DocumentObject>() && !block_on(rig.main->contains(hash)).value()) {
      EXPECT_EQ(rig.handle(connection, request::TxPut{id, created->tx_id, hash, object}), Replies{reply::Ok{id}});
      ++id;
    }
  // Reset just before the commit, so reads caused by the begin or the puts are left out.
  counted.reads = 0;
  EXPECT_EQ(rig.handle(connection, request::TxCommit{id, created->tx_id}), Replies{reply::Ok{id}});
  return counted.reads;
}

// The texts a connection's checks kept in a repository go to the next
// connection there once it is gone: an edit then reads one object for each
// unchanged chapter, not the items below it.
TEST(ServerVerify, TheNextConnectionToARepositoryChecksWithTheTextsTheLastOneKept) {
  std::size_t after_disconnect = 0, beside = 0;
  // The same two pushes run twice: first with connection 1 gone before the second push, then with
  // it still connected. Only the disconnect differs.
  for (const bool disconnect : {true, false}) {
    Rig rig(2, {});
    // Wraps the main store for objects, so reads are counted while the data and the refs remain in
    // main.
    const auto counted = std::make_shared<CountedReads>(rig.main);
    rig.provider->add("counted", transport::Store{counted, rig.main, rig.main});
    // Fills the repository and lets connection 1 build up its kept texts; the number of reads does
    // not matter here.
    reads_to_push(rig, *counted, 1, chapters("0"));
    if (disconnect) block_on(rig.server.disconnect(1));
    (disconnect ? after_disconnect : beside) = reads_to_push(rig, *counted, 2, chapters("edited"));
  }
  // One item differs, so 19 chapters and the 9 other items of the first chapter are unchanged. At
  // one read for each that is 28, below the bound of 40.
  EXPECT_LT(after_disconnect, 40u);
  // While connection 1 is still there, its texts are not shared. The check then has to go down
  // into the 19 unchanged chapters, whose chapter and item elements alone number 209.
  EXPECT_GT(beside, 200u);
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
