/*
 * Checks the remote store's client by playing its server by hand. In the scripted tests a request
 * runs as a coroutine on a thread pool and its message lands in one queue; the test thread takes
 * it from there, checks it and puts a reply into the other queue, where the client matches it by
 * request id. Replies carry those ids, so a test takes a message off the wire before it answers
 * it. Other tests run the store against an in-process server, encode a message at the size limit,
 * or drive the queue type by itself on one thread.
 */
#include "repo/store/remote/client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "repo/runtime/runtime.hpp"
#include "repo/store/memory/memory.hpp"
#include "repo/store/remote/codec.hpp"
#include "repo/store/remote/queue.hpp"
#include "repo/store/remote/server.hpp"
#include "support/remote_support.hpp"
#include "support/store_contract.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace {

using namespace korvane_repo::store::remote;
using korvane_repo::error::Error;
using korvane_repo::error::Result;
using korvane_repo::runtime::block_on;
using korvane_repo::store::memory::MemoryStore;
using korvane_test::h;
using korvane_test::text;
using korvane_test::LocalRig;

using korvane_test::StoreContract;
// The rig goes into the result beside the raw pointer because it owns the store: without a share
// of it, the rig would go away when the factory returns and leave s dangling. One store object
// serves as all three parts that the contract asks for.
INSTANTIATE_TEST_SUITE_P(InProcess, StoreContract,
                         testing::Values(korvane_test::StoreFactory{"in_process",
                                                                    [] {
                                                                      auto rig = std::make_shared<LocalRig>();
                                                                      auto* s = rig->store.get();
                                                                      return korvane_test::StoreUnderTest{rig, s, s, s};
                                                                    },
                                                                    false, true}),
                         korvane_test::store_name);

// A transport the test drives: it records what is sent and delivers what the
// test queues; end() makes recv fail, as a lost connection does.
class ScriptedTransport final : public transport::Transport {
 public:
  boost::asio::awaitable<Result<void>> send(ClientMessage message) override {
    // A push is refused once the queue is closed. Since end() closes the other queue and nothing
    // here closes this one, sends go on succeeding after the connection is lost, and the client
    // learns of the loss through recv.
    if (!sent_.push(std::move(message))) co_return std::unexpected(Error::storage("connection closed"));
    co_return Result<void>();
  }
  boost::asio::awaitable<Result<ServerMessage>> recv() override {
    auto message = co_await incoming_.pop();
    if (!message) co_return std::unexpected(Error::storage("connection closed"));
    co_return std::move(*message);
  }

  void close() override { end(); }

  void deliver(ServerMessage message) { incoming_.push(std::move(message)); }
  void end() { incoming_.close(); }
  // The next message the client sent, waiting for it.
  ClientMessage next_sent() {
    // Blocks the test thread until a message is there, so a test that calls it for a message the
    // client does not send hangs here. The result is dereferenced unchecked, which holds as long
    // as sent_ stays open.
    return block_on([this]() -> boost::asio::awaitable<ClientMessage> { co_return *co_await sent_.pop(); }());
  }
  std::optional<ClientMessage> try_next_sent() { return sent_.try_pop(); }

 private:
  Queue<ClientMessage> sent_;
  Queue<ServerMessage> incoming_;
};

// Runs requests on the pool while the test thread acts as the server. The constructor builds the
// store from pool and wire, so both must stay declared before it: members are initialised in
// declaration order, whatever the initialiser list says.
struct ScriptedRig {
  explicit ScriptedRig(std::chrono::milliseconds reply_timeout = client::RemoteStore::kDefaultReplyTimeout)
      : store(std::in_place, pool.get_executor(), wire, "main", reply_timeout) {}

  boost::asio::thread_pool pool{2};
  std::shared_ptr<ScriptedTransport> wire = std::make_shared<ScriptedTransport>();
  std::optional<client::RemoteStore> store;

  template <typename T>
  std::future<T> start(boost::asio::awaitable<T> task) {
    // The future lets the test go on to answer the request. Running the task with block_on instead
    // would leave nobody to answer, as the same thread has to play the server.
    return boost::asio::co_spawn(pool, std::move(task), boost::asio::use_future);
  }
  ~ScriptedRig() {
    // The order matters: the store goes first, then the wire is ended so that a recv still waiting
    // fails, and then join can return, since it waits for the work left on the pool.
    store.reset();
    wire->end();
    pool.join();
  }
};

// One counter numbers all requests of the store: 1 begins the transaction, 2 is its put, 3 the
// rollback and 4 the later get on the store itself.
TEST(RemoteStore, IdsCountUpAcrossTheStoreAndItsTransactions) {
  ScriptedRig rig;
  auto tx = rig.start(rig.store->transaction());
  EXPECT_EQ(message_id(rig.wire->next_sent()), 1u);
  rig.wire->deliver(reply::TransactionCreated{1, 42});
  auto handle = tx.get();
  ASSERT_TRUE(handle);

  auto put = rig.start((*handle)->put(h("a"), text("a")));
  const auto sent = rig.wire->next_sent();
  ASSERT_TRUE(std::holds_alternative<request::TxPut>(sent));
  EXPECT_EQ(std::get<request::TxPut>(sent).id, 2u);
  EXPECT_EQ(std::get<request::TxPut>(sent).tx_id, 42u);
  rig.wire->deliver(reply::Ok{2});
  EXPECT_TRUE(put.get());

  // Released unfinished: exactly one rollback, with the next id.
  handle->reset();
  // The rollback is sent without anyone awaiting it, so next_sent waits for it. The get that
  // follows must be the very next message, with id 4: a second rollback would show up in its
  // place.
  EXPECT_EQ(rig.wire->next_sent(), ClientMessage(request::TxRollback{3, 42}));
  auto get = rig.start(rig.store->get(h("x")));
  EXPECT_EQ(message_id(rig.wire->next_sent()), 4u);
  rig.wire->deliver(reply::Object{4, std::nullopt});
  EXPECT_EQ(get.get(), Result<std::optional<korvane_repo::object::Object>>(std::nullopt));
}

TEST(RemoteStore, RepliesAreMatchedByIdInAnyOrder) {
  ScriptedRig rig;
  auto first = rig.start(rig.store->get(h("1")));
  // Waiting for the first message before the second get starts fixes the ids as 1 and 2; on a pool
  // of two threads the requests could otherwise be numbered either way.
  rig.wire->next_sent();
  auto second = rig.start(rig.store->get(h("2")));
  rig.wire->next_sent();
  rig.wire->deliver(reply::Object{99, text("never asked")});  // unknown id: dropped
  rig.wire->deliver(reply::RefUpdated{"main", "refs/heads/x", std::nullopt, h("n")});
  rig.wire->deliver(reply::Object{2, text("two")});
  rig.wire->deliver(reply::Object{1, text("one")});
  EXPECT_EQ(**first.get(), text("one"));
  EXPECT_EQ(**second.get(), text("two"));
}

TEST(RemoteStore, ErrorAndWrongRepliesBecomeStorageErrors) {
  ScriptedRig rig;
  auto wrong = rig.start(rig.store->get(h("1")));
  rig.wire->next_sent();
  rig.wire->deliver(reply::Contains{1, true});
  EXPECT_EQ(wrong.get().error(), Error::storage("unexpected response"));

  // A server-side storage error reads as one; other errors keep their own prefix.
  const std::vector<std::pair<Error, std::string>> cases = {
      {Error::storage("disk full"), "storage error: disk full"},
      {Error::ref("invalid ref name: empty"), "storage error: ref error: invalid ref name: empty"},
  };
  RequestId id = 2;
  for (const auto& [server_side, shown] : cases) {
    auto failed = rig.start(rig.store->get_ref("r"));
    rig.wire->next_sent();
    // The error travels as its display text. A text that already begins with the storage prefix
    // does not get a second one: "storage error: disk full" comes back unchanged, while the ref
    // error gains the prefix in front.
    rig.wire->deliver(reply::Error{id++, server_side.display()});
    EXPECT_EQ(failed.get().error().display(), shown);
  }
}

// After a refused commit the client treats the transaction as over, so releasing the handle sends
// no rollback. Begin took id 1, the commit 2, and the probe must get 3.
TEST(RemoteStore, CommitAnsweredByErrorCountsAsFinished) {
  ScriptedRig rig;
  auto tx = rig.start(rig.store->transaction());
  rig.wire->next_sent();
  rig.wire->deliver(reply::TransactionCreated{1, 7});
  auto handle = tx.get();
  auto commit = rig.start((*handle)->commit());
  rig.wire->next_sent();
  rig.wire->deliver(reply::Error{2, "nope"});
  EXPECT_FALSE(commit.get());
  handle->reset();
  // Nothing more is sent: a probe request is the next message.
  auto probe = rig.start(rig.store->contains(h("p")));
  EXPECT_TRUE(std::holds_alternative<request::Contains>(rig.wire->next_sent()));
  rig.wire->deliver(reply::Contains{3, false});
  EXPECT_EQ(probe.get(), Result<bool>(false));
}

TEST(RemoteStore, LostConnectionEndsWaitingAndLaterRequests) {
  ScriptedRig rig;
  auto waiting = rig.start(rig.store->get(h("1")));
  rig.wire->next_sent();
  // Asking for the subtree sends nothing yet; the request goes out with the first next(), which is
  // why the following next_sent comes after it.
  auto stream = rig.store->subtree(h("root"));
  auto item = rig.start(stream->next());
  rig.wire->next_sent();
  rig.wire->end();
  EXPECT_EQ(waiting.get().error(), Error::storage("connection closed"));
  EXPECT_EQ(*item.get(), korvane_repo::store::SubtreeItem(std::unexpected(Error::storage("connection closed"))));
  // The scripted send still accepts messages at this point, so this error comes from the client
  // itself, which knows that no reply can come.
  EXPECT_EQ(rig.start(rig.store->get_ref("r")).get().error(), Error::storage("connection closed"));
}

// Plays the server of a bulk operation of `total` requests: reads what the
// client has sent so far, checks that no more than the window is unanswered,
// and answers it in reverse order with `answer(request)`, until every request
// is answered or `answered` reaches `stop_after`.
template <typename Answer>
std::size_t serve_in_reverse(ScriptedTransport& wire, std::size_t total, Answer answer,
                             std::size_t stop_after = std::numeric_limits<std::size_t>::max()) {
  std::size_t answered = 0;
  while (answered < total && answered < stop_after) {
    // Waits for one message, then takes whatever else has already arrived. Every earlier batch has
    // been answered in full, so the size of this one is the number of requests unanswered now, and
    // that is what the window of 256 limits.
    std::vector<ClientMessage> sent{wire.next_sent()};
    while (auto more = wire.try_next_sent()) sent.push_back(std::move(*more));
    EXPECT_LE(sent.size(), 256u);
    for (auto it = sent.rbegin(); it != sent.rend(); ++it) wire.deliver(answer(*it));
    answered += sent.size();
  }
  return answered;
}

TEST(RemoteStore, ABulkOperationPairsRepliesInAnyOrderWithItsRequests) {
  ScriptedRig rig;
  std::vector<korvane_repo::store::ContentHash> hashes;
  for (int i = 0; i < 1000; ++i) hashes.push_back(h(std::to_string(i)));
  const auto held = [&](const korvane_repo::store::ContentHash& hash) {
    // Decides from the hash alone, so the server's side and the final check agree without sharing
    // an index: two hex digits from position 7 are read as a number, and 0c, which is 12, counts
    // as held while 0d, 13, does not.
    return std::stoi(hash.to_prefixed().substr(7, 2), nullptr, 16) % 3 == 0;
  };
  auto asked = rig.start(rig.store->contains_all(hashes));
  serve_in_reverse(*rig.wire, hashes.size(), [&](const ClientMessage& request) -> ServerMessage {
    const auto& contains = std::get<request::Contains>(request);
    return reply::Contains{contains.id, held(contains.hash)};
  });
  const auto present = asked.get();
  ASSERT_TRUE(present);
  ASSERT_EQ(present->size(), hashes.size());
  for (std::size_t i = 0; i < hashes.size(); ++i) EXPECT_EQ((*present)[i], held(hashes[i])) << i;
}

TEST(RemoteStore, ABulkPutReportsTheFirstRefusalInRequestOrder) {
  ScriptedRig rig;
  auto tx = rig.start(rig.store->transaction());
  rig.wire->next_sent();
  rig.wire->deliver(reply::TransactionCreated{1, 5});
  auto handle = tx.get();
  ASSERT_TRUE(handle);
  std::vector<korvane_repo::store::HashedObject> objects;
  // 600 objects take more than two windows, so the refusals at 140 and 200 come while later puts
  // are still unsent.
  for (int i = 0; i < 600; ++i) objects.emplace_back(h(std::to_string(i)), text(std::to_string(i)));
  const auto refused = [&](int i) { return objects[static_cast<std::size_t>(i)].first; };
  auto put = rig.start((*handle)->put_all(objects));
  // Two refusals in the first window; answered in reverse, the later one arrives first.
  serve_in_reverse(
      *rig.wire, objects.size(),
      [&](const ClientMessage& request) -> ServerMessage {
        const auto& tx_put = std::get<request::TxPut>(request);
        if (tx_put.hash == refused(140)) return reply::Error{tx_put.id, "refused 140"};
        if (tx_put.hash == refused(200)) return reply::Error{tx_put.id, "refused 200"};
        return reply::Ok{tx_put.id};
      },
      256);
  EXPECT_EQ(put.get().error(), Error::storage("refused 140"));
  // Released, the transaction is rolled back once, after the puts already sent.
  handle->reset();
  std::size_t puts = 0;
  // Puts sent but not read by the helper are still queued ahead of the rollback; the loop passes
  // them by, and anything other than a put before the rollback fails the test.
  for (auto sent = rig.wire->next_sent(); !std::holds_alternative<request::TxRollback>(sent); sent = rig.wire->next_sent())
    ASSERT_TRUE(std::holds_alternative<request::TxPut>(sent) && ++puts < objects.size());
}

TEST(RemoteStore, ALostConnectionEndsEveryRequestOfABulkOperationInFlight) {
  ScriptedRig rig;
  std::vector<korvane_repo::store::ContentHash> hashes;
  for (int i = 0; i < 600; ++i) hashes.push_back(h(std::to_string(i)));
  auto asked = rig.start(rig.store->contains_all(hashes));
  auto read = rig.start(rig.store->read_all(hashes));
  auto single = rig.start(rig.store->get(h("single")));
  // Some answered, then the connection goes.
  for (int i = 0; i < 20; ++i) {
    // Just the existence checks among the twenty are answered. Of the 600 asked, at most 20 get a
    // reply, and the other two operations get none, so all three are still waiting when the wire
    // ends.
    const auto request = rig.wire->next_sent();
    if (const auto* contains = std::get_if<request::Contains>(&request))
      rig.wire->deliver(reply::Contains{contains->id, true});
  }
  rig.wire->end();
  EXPECT_EQ(asked.get().error(), Error::storage("connection closed"));
  EXPECT_EQ(read.get().error(), Error::storage("connection closed"));
  EXPECT_EQ(single.get().error(), Error::storage("connection closed"));
}

TEST(RemoteStore, ReleasingTheStoreStopsTheDispatcher) {
  ScriptedRig rig;
  auto waiting = rig.start(rig.store->get(h("1")));
  rig.wire->next_sent();
  rig.store.reset();
  EXPECT_EQ(waiting.get().error(), Error::storage("connection closed"));
  // The dispatcher held the only other share of the transport.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The dispatcher leaves on a pool thread, maybe a little after the future above is ready, so the
  // count is polled. The ten seconds keep a failing run from waiting for ever.
  while (rig.wire.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(rig.wire.use_count(), 1);
}

TEST(RemoteStore, SubtreeStreamsItemsThenEndsOnErrorOrEnd) {
  ScriptedRig rig;
  auto stream = rig.store->subtree(h("root"));
  EXPECT_EQ(rig.wire->try_next_sent(), std::nullopt);  // nothing sent before the first poll
  auto first = rig.start(stream->next());
  const auto id = message_id(rig.wire->next_sent());
  rig.wire->deliver(reply::SubtreeItem{id, h("root"), text("r")});
  rig.wire->deliver(reply::Error{id, "object not found: x"});
  EXPECT_EQ(**first.get(), korvane_repo::store::HashedObject(h("root"), text("r")));
  EXPECT_EQ(*rig.start(stream->next()).get(), korvane_repo::store::SubtreeItem(
                                                  std::unexpected(Error::storage("object not found: x"))));
  EXPECT_FALSE(rig.start(stream->next()).get().has_value());

  // Whole: items, then the stream's end.
  auto whole = rig.store->subtree(h("root"));
  auto got = rig.start(whole->next());
  const auto whole_id = message_id(rig.wire->next_sent());
  rig.wire->deliver(reply::SubtreeItem{whole_id, h("root"), text("r")});
  rig.wire->deliver(reply::SubtreeEnd{whole_id});
  EXPECT_EQ(**got.get(), korvane_repo::store::HashedObject(h("root"), text("r")));
  EXPECT_FALSE(rig.start(whole->next()).get().has_value());

  // Cut short: items, then the connection ends before the stream's end.
  auto cut = rig.store->subtree(h("root"));
  auto item = rig.start(cut->next());
  const auto cut_id = message_id(rig.wire->next_sent());
  rig.wire->deliver(reply::SubtreeItem{cut_id, h("root"), text("r")});
  EXPECT_EQ(**item.get(), korvane_repo::store::HashedObject(h("root"), text("r")));
  rig.wire->end();
  // A walk cut short must be told apart from a complete one, so the loss appears as an error item
  // before the empty optional.
  EXPECT_EQ(*rig.start(cut->next()).get(),
            korvane_repo::store::SubtreeItem(std::unexpected(Error::storage("connection closed"))));
  EXPECT_FALSE(rig.start(cut->next()).get().has_value());
}

TEST(ListRepositories, SkipsNotificationsBeforeItsReply) {
  boost::asio::thread_pool pool{1};
  auto wire = std::make_shared<ScriptedTransport>();
  auto listing = boost::asio::co_spawn(pool, client::list_repositories(wire), boost::asio::use_future);
  EXPECT_EQ(wire->next_sent(), ClientMessage(request::ListRepositories{1}));
  wire->deliver(reply::RefUpdated{"main", "r", std::nullopt, std::nullopt});
  wire->deliver(reply::RepositoryList{1, {"b", "a"}});
  EXPECT_EQ(listing.get(), (Result<std::vector<std::string>>(std::vector<std::string>{"b", "a"})));
  pool.join();
}

TEST(RemoteStore, QueryRunsOverTheRemoteSubtree) {
  LocalRig rig;
  auto tx = block_on(rig.backing->transaction());
  ASSERT_TRUE(block_on((*tx)->put(h("t"), text("hello"))));
  ASSERT_TRUE(block_on((*tx)->commit()));
  const auto not_document = block_on(rig.store->query_document(h("t"), "/", korvane_repo::query::QueryMode{0}, {}));
  // The object is found but is text, so the query itself refuses it. For the missing root below,
  // the error has crossed the wire as text and therefore arrives with the storage kind.
  EXPECT_EQ(not_document.error(), Error::invalid_object("expected Document object"));
  const auto missing = block_on(rig.store->query_document(h("none"), "/", korvane_repo::query::QueryMode{0}, {}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), korvane_repo::error::ErrorKind::Storage);
  EXPECT_TRUE(missing.error().message().starts_with("object not found: ")) << missing.error().message();
}

}  // namespace

namespace {

TEST(RemoteStore, GivesUpWhenTheServerStaysSilent) {
  using namespace std::chrono_literals;
  // Short enough for a test to wait out, and shorter than the sleep below: the time limit must
  // count from a request, not from the last message.
  ScriptedRig rig(150ms);
  // Answered in time: fine, however long the connection was quiet before.
  std::this_thread::sleep_for(200ms);
  auto answered = rig.start(rig.store->get(h("a")));
  rig.wire->next_sent();
  rig.wire->deliver(reply::Object{1, std::nullopt});
  EXPECT_TRUE(answered.get());

  const auto start = std::chrono::steady_clock::now();
  auto silent = rig.start(rig.store->get(h("b")));
  ASSERT_EQ(silent.wait_for(5s), std::future_status::ready);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
  const auto result = silent.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "storage error: no reply from the server within 150 ms");
  // The connection is given up: later requests fail at once.
  EXPECT_FALSE(rig.start(rig.store->contains(h("c"))).get());
}

TEST(RemoteStore, GivesUpABulkOperationWhoseRepliesStop) {
  using namespace std::chrono_literals;
  ScriptedRig rig(150ms);
  std::vector<korvane_repo::store::ContentHash> hashes;
  for (int i = 0; i < 600; ++i) hashes.push_back(h(std::to_string(i)));
  auto asked = rig.start(rig.store->contains_all(hashes));
  // Half of the first window is answered, then the server stays silent.
  for (int i = 0; i < 128; ++i) {
    const auto request = rig.wire->next_sent();
    rig.wire->deliver(reply::Contains{std::get<request::Contains>(request).id, false});
  }
  ASSERT_EQ(asked.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(asked.get().error().display(), "storage error: no reply from the server within 150 ms");
}

// The object limit the store reports leaves room for the largest TxPut
// envelope (ids at their maximum): an object at the limit goes in one message.
TEST(RemoteStoreLimit, AnObjectAtTheLimitFitsInOneMessage) {
  LocalRig rig;
  const auto limit = rig.store->max_object_bytes();
  ASSERT_TRUE(limit);
  // What an empty text object takes when serialized. The rest of the limit is filled with plain
  // letters of one byte each, and the check two lines down confirms that the size comes out
  // exactly.
  const std::size_t bare = korvane_repo::object::Object(korvane_repo::object::TextObject{}).serialize().size();
  korvane_repo::object::Object largest(korvane_repo::object::TextObject{std::string(*limit - bare, 'x')});
  ASSERT_EQ(largest.serialize().size(), *limit);
  // The largest ids have twenty decimal digits each, the longest an id can take in JSON.
  constexpr auto kMaxId = std::numeric_limits<std::uint64_t>::max();
  auto put = codec::JsonCodec::encode(ClientMessage(request::TxPut{kMaxId, kMaxId, h("big"), std::move(largest)}));
  ASSERT_TRUE(put);
  EXPECT_LE(put->size(), transport::kMaxMessageBytes);
}

// A reader that waits for room before each message, and a writer that waits
// for a run of them, go on at once when the queue already allows it: each
// wait that is met would otherwise cost a round through the executor.
TEST(Queue, AWaitAlreadyMetGoesOnWithoutARoundThroughTheExecutor) {
  boost::asio::io_context io;
  Queue<int> queue;
  std::vector<std::string> order;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        // This handler can run only when the coroutine gives up the thread. Its place in the list
        // therefore shows which wait suspended: it comes after "drained" and "filled", and before
        // "filled again".
        boost::asio::post(io, [&] { order.push_back("posted before"); });
        co_await queue.drained(4);
        order.push_back("drained");
        queue.push(1);
        co_await queue.filled(1);
        order.push_back("filled");
        co_await queue.filled(2);
        order.push_back("filled again");
      },
      boost::asio::detached);
  boost::asio::post(io, [&] { queue.push(2); });
  io.run();
  EXPECT_EQ(order, (std::vector<std::string>{"drained", "filled", "posted before", "filled again"}));
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
