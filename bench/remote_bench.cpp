// The remote store over a WebSocket on 127.0.0.1, each beside the same work
// done in process (the ratios are read from the pairs): round trips of `get`
// for a small object, the subtree of a 100,000-object history, puts of that
// history into a transaction, and the JSON codec against Boost.JSON parsing
// and serialising the same texts.
#include <benchmark/benchmark.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>

#include "repo/store/memory/memory.hpp"
#include "repo/store/remote/client.hpp"
#include "repo/store/remote/codec.hpp"
#include "repo/store/remote/server.hpp"
#include "repo/store/remote/websocket/client.hpp"
#include "repo/store/remote/websocket/server.hpp"

namespace {

namespace net = boost::asio;
namespace remote = korvane_repo::store::remote;
namespace object = korvane_repo::object;
using korvane_repo::error::Result;
using korvane_repo::store::ObjectStore;
using korvane_repo::store::memory::MemoryStore;
using korvane_xml::hash::ContentHash;
using tcp = net::ip::tcp;

// Hashes a seed name, not the object's content. The same seed gives the same hash everywhere, so
// objects can refer to each other, and loops can look them up, by name alone.
ContentHash h(const std::string& seed) { return ContentHash::from_canonical(seed); }

// Serves the one store it was given under whatever name is asked for; each request wraps the same
// MemoryStore, so all connections see the same objects.
class OneRepository final : public remote::server::RepositoryProvider {
 public:
  explicit OneRepository(std::shared_ptr<MemoryStore> store) : store_(std::move(store)) {}
  net::awaitable<Result<remote::transport::Store>> get(std::string) override {
    co_return remote::transport::make_store(store_);
  }
  net::awaitable<Result<std::vector<std::string>>> list() override { co_return std::vector<std::string>{"main"}; }

 private:
  std::shared_ptr<MemoryStore> store_;
};

// A server on 127.0.0.1 and a remote store connected to it, in this process.
struct Loopback {
  explicit Loopback(std::shared_ptr<MemoryStore> backing, remote::server::Options options = {}) {
    auto server =
        std::make_shared<remote::server::Server>(std::make_shared<OneRepository>(std::move(backing)), options);
    // Port 0 lets the system choose a free port. The acceptor listens from here on, so the client
    // can connect even before the server's coroutine first runs.
    tcp::acceptor listener(pool, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    // The port has to be read before the listener is moved into the server below.
    const auto url = "ws://127.0.0.1:" + std::to_string(listener.local_endpoint().port()) + "/";
    // The server loop runs on the strand because a cancellation signal is not thread-safe: the
    // destructor emits on the same strand, so the two never touch the slot at once.
    net::co_spawn(strand, remote::websocket::serve_ws(std::move(listener), server, nullptr),
                  net::bind_cancellation_slot(stop.slot(), net::detached));
    auto transport = run(remote::websocket::WsTransport::connect(url));
    if (!transport) throw std::runtime_error(transport.error().display());
    store = std::make_shared<remote::client::RemoteStore>(pool.get_executor(), *transport, "main");
  }
  // The order matters: the client goes first, then the accept loop is cancelled, and only then
  // does join wait for the pool. Without the cancellation the loop would remain as outstanding
  // work and join would not return.
  ~Loopback() {
    store.reset();
    net::post(strand, [this] { stop.emit(net::cancellation_type::terminal); });
    pool.join();
  }

  // Runs a coroutine on the pool and blocks the calling thread until it is done. An exception
  // thrown inside is rethrown here by the future.
  template <typename T>
  T run(net::awaitable<T> task) {
    return net::co_spawn(pool, std::move(task), net::use_future).get();
  }

  // Declared first because the strand is built from its executor, and so that it is destroyed
  // after the members below, which are released in reverse order.
  net::thread_pool pool{2};
  net::strand<net::thread_pool::executor_type> strand{pool.get_executor()};
  net::cancellation_signal stop;
  std::shared_ptr<remote::client::RemoteStore> store;
};

// Stores the objects in one transaction and returns after the commit. The coroutine holds
// references to the parameters, which is sound only because the final get() waits for it; its
// exceptions come back the same way.
void put_all(MemoryStore& store, std::vector<korvane_repo::store::HashedObject> objects) {
  net::thread_pool pool(1);
  net::co_spawn(
      pool,
      [&]() -> net::awaitable<void> {
        auto tx = co_await store.transaction();
        auto put = co_await (*tx)->put_all(std::move(objects));
        if (!put) throw std::runtime_error(put.error().display());
        auto committed = co_await (*tx)->commit();
        if (!committed) throw std::runtime_error(committed.error().display());
      },
      net::use_future)
      .get();
}

// ---- get round trips -------------------------------------------------------------

std::shared_ptr<MemoryStore> one_small_object() {
  auto store = std::make_shared<MemoryStore>();
  std::vector<korvane_repo::store::HashedObject> objects;
  objects.emplace_back(h("small"), object::TextObject{"a small text object"});
  put_all(*store, std::move(objects));
  return store;
}

// Both variants go through loopback.run, so the handoff to the pool, the future and the hashing of
// the seed cost the same in each. The difference between them is the remote path.
void get_loop(benchmark::State& state, Loopback& loopback, const ObjectStore& store) {
  for (auto _ : state) {
    auto found = loopback.run(store.get(h("small")));
    if (!found || !*found) state.SkipWithError("get failed");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_GetInProcess(benchmark::State& state) {
  auto backing = one_small_object();
  // Connected although the gets go straight to `backing`, so that both variants run on the same
  // pool with a server and client present.
  Loopback loopback(backing);
  get_loop(state, loopback, *backing);
}
// The work happens on pool threads while this thread waits. CPU time of the waiting thread would
// miss it, so wall time is used for the result and for choosing the iteration count.
BENCHMARK(BM_GetInProcess)->UseRealTime();

void BM_GetOverWebSocket(benchmark::State& state) {
  auto backing = one_small_object();
  Loopback loopback(backing);
  get_loop(state, loopback, *loopback.store);
}
BENCHMARK(BM_GetOverWebSocket)->UseRealTime();

// ---- subtree of a history ----------------------------------------------------------

constexpr int kCommits = 1000;
constexpr int kTextsPerCommit = 96;  // + element, document, tree, commit: 100 objects a commit

// A chain of commits, each with a tree of one document whose root element has
// its own texts: 100,000 objects reachable from the last commit.
std::shared_ptr<MemoryStore> history() {
  // Built once at the first call and shared by the benchmarks that need it. They only read it; the
  // put benchmarks write to stores of their own.
  static const auto store = [] {
    auto s = std::make_shared<MemoryStore>();
    std::vector<korvane_repo::store::HashedObject> objects;
    for (int c = 0; c < kCommits; ++c) {
      const std::string id = std::to_string(c);
      object::ElementObject root;
      root.local_name = "section";
      root.inclusive_hash = h("inclusive" + id);
      for (int t = 0; t < kTextsPerCommit; ++t) {
        // The slash keeps the seeds distinct: without it, commit 1 with text 23 and commit 12 with
        // text 3 would both give "text123".
        const std::string seed = "text" + id + "/" + std::to_string(t);
        objects.emplace_back(h(seed), object::TextObject{"paragraph " + std::to_string(t) + " of commit " + id});
        // Uses the seed under which the text was stored, so the link resolves. The same holds for
        // the element, document, tree and commit hashes below.
        root.children.push_back(h(seed));
      }
      // `root` is moved away here, so all its children must have been added before.
      objects.emplace_back(h("element" + id), std::move(root));
      objects.emplace_back(h("document" + id), object::DocumentObject{h("element" + id), {}});
      objects.emplace_back(h("tree" + id), object::TreeObject{{{"doc.xml", h("document" + id)}}});
      object::CommitObject commit;
      commit.tree = h("tree" + id);
      // Commit 0 has no parent and ends the chain; commit 5 names commit 4, and so on, which makes
      // the last commit reach all the others.
      if (c > 0) commit.parents.push_back(h("commit" + std::to_string(c - 1)));
      commit.author = {"A U Thor", "author@example.org"};
      commit.message = "commit " + id;
      objects.emplace_back(h("commit" + id), std::move(commit));
    }
    put_all(*s, std::move(objects));
    return s;
  }();
  return store;
}

// Reads the stream to its end and returns the number of objects. An error gives 0, which cannot
// equal the expected total, so the caller needs just one comparison.
net::awaitable<std::size_t> drain(const ObjectStore& store, ContentHash root) {
  auto stream = store.subtree(root);
  std::size_t objects = 0;
  while (auto item = co_await stream->next()) {
    if (!*item) co_return 0;
    ++objects;
  }
  co_return objects;
}

void subtree_loop(benchmark::State& state, Loopback& loopback, const ObjectStore& store) {
  // The last commit, "commit999", from which the whole history is reachable: 1000 * (96 + 4) =
  // 100,000 objects, the count that each iteration checks.
  const auto head = h("commit" + std::to_string(kCommits - 1));
  for (auto _ : state)
    if (loopback.run(drain(store, head)) != std::size_t{kCommits} * (kTextsPerCommit + 4))
      state.SkipWithError("subtree incomplete");
  state.SetItemsProcessed(state.iterations() * kCommits * (kTextsPerCommit + 4));
}

void BM_SubtreeInProcess(benchmark::State& state) {
  auto backing = history();
  Loopback loopback(backing);
  subtree_loop(state, loopback, *backing);
}
BENCHMARK(BM_SubtreeInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

// Peak resident memory over one remote subtree (client and server share the
// process): the peak is reset first through /proc/self/clear_refs.
long status_kib(const std::string& field) {
  // Finds a line such as "VmRSS:   123456 kB": the text after the colon goes to stol, which skips
  // the blanks and stops before the unit. A field that does not occur gives -1.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  return -1;
}

void BM_SubtreeOverWebSocket(benchmark::State& state) {
  auto backing = history();
  Loopback loopback(backing);
  // Has to come after history() is built and the connection is made, or their memory peak would
  // hide that of the transfer. The temporary stream closes at once, so the reset takes effect
  // before the next line reads.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = status_kib("VmRSS");
  subtree_loop(state, loopback, *loopback.store);
  // The peak covers all iterations of the loop, not one. Both values are in KiB, hence the
  // division by 1024.
  state.counters["peak_rss_growth_MiB"] = static_cast<double>(status_kib("VmHWM") - before) / 1024;
}
BENCHMARK(BM_SubtreeOverWebSocket)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- puts of a history ------------------------------------------------------------

// Every object of the history put into one transaction, then committed; the
// same objects each round (a store keeps one copy). The history's hashes are
// made up: the server does not check them.
net::awaitable<bool> put_history(const ObjectStore& store, std::vector<korvane_repo::store::HashedObject> objects) {
  // Any failed step returns false at once, leaving the transaction without a commit.
  auto tx = co_await store.transaction();
  if (!tx) co_return false;
  if (!co_await (*tx)->put_all(std::move(objects))) co_return false;
  co_return static_cast<bool>(co_await (*tx)->commit());
}

// Reads the history back as a flat list, in the order in which the subtree stream delivers it.
// Items that are errors are left out.
std::vector<korvane_repo::store::HashedObject> history_objects() {
  auto store = history();
  std::vector<korvane_repo::store::HashedObject> objects;
  net::thread_pool pool(1);
  net::co_spawn(
      pool,
      [&]() -> net::awaitable<void> {
        auto stream = store->subtree(h("commit" + std::to_string(kCommits - 1)));
        while (auto item = co_await stream->next())
          if (*item) objects.push_back(std::move(**item));
      },
      net::use_future)
      .get();
  return objects;
}

void put_loop(benchmark::State& state, Loopback& loopback, const ObjectStore& store) {
  // Collected once, outside the timing. Each round then passes a copy, since put_all consumes its
  // argument; that copy is timed in both variants alike.
  const auto objects = history_objects();
  for (auto _ : state)
    if (!loopback.run(put_history(store, objects))) state.SkipWithError("put failed");
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(objects.size()));
}

void BM_PutInProcess(benchmark::State& state) {
  auto backing = std::make_shared<MemoryStore>();
  // Verification is off because the hashes come from seed names and not from contents. The
  // in-process puts bypass the server, but the setup is kept equal to the remote one.
  Loopback loopback(backing, {.verify_objects = false});
  put_loop(state, loopback, *backing);
}
BENCHMARK(BM_PutInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PutOverWebSocket(benchmark::State& state) {
  auto backing = std::make_shared<MemoryStore>();
  Loopback loopback(backing, {.verify_objects = false});
  put_loop(state, loopback, *loopback.store);
}
BENCHMARK(BM_PutOverWebSocket)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- codec ---------------------------------------------------------------------------

// The replies of one subtree request over a slice of the history.
std::vector<remote::ServerMessage> sample_messages() {
  std::vector<remote::ServerMessage> messages;
  auto store = history();
  net::thread_pool pool(1);
  net::co_spawn(
      pool,
      [&]() -> net::awaitable<void> {
        // Commit 9 reaches commits 0 to 9, so the sample has 10 * 100 = 1,000 messages.
        auto stream = store->subtree(h("commit9"));
        while (auto item = co_await stream->next())
          if (*item) messages.push_back(remote::reply::SubtreeItem{1, (*item)->first, std::move((*item)->second)});
      },
      net::use_future)
      .get();
  return messages;
}

// The texts come from the codec itself and serve as the common input of both decoders and of the
// Boost.JSON values.
std::vector<std::string> sample_texts() {
  std::vector<std::string> texts;
  for (const auto& message : sample_messages()) texts.push_back(*remote::codec::JsonCodec::encode(message));
  return texts;
}

std::size_t total_bytes(const std::vector<std::string>& texts) {
  std::size_t bytes = 0;
  for (const auto& text : texts) bytes += text.size();
  return bytes;
}

void BM_EncodeCodec(benchmark::State& state) {
  const auto messages = sample_messages();
  // Messages have no byte size of their own, so the rate is based on their encoded texts.
  // BM_EncodeBoostJson uses the same total, which makes the two rates comparable.
  const auto bytes = total_bytes(sample_texts());
  for (auto _ : state)
    for (const auto& message : messages) benchmark::DoNotOptimize(remote::codec::JsonCodec::encode(message));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_EncodeCodec);

void BM_EncodeBoostJson(benchmark::State& state) {
  const auto texts = sample_texts();
  std::vector<boost::json::value> values;
  // Parsed before the loop, so only serialising is timed. The codec's benchmark starts from typed
  // messages instead of ready JSON values.
  for (const auto& text : texts) values.push_back(boost::json::parse(text));
  for (auto _ : state)
    for (const auto& value : values) benchmark::DoNotOptimize(boost::json::serialize(value));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes(texts)));
}
BENCHMARK(BM_EncodeBoostJson);

void BM_DecodeCodec(benchmark::State& state) {
  const auto texts = sample_texts();
  for (auto _ : state)
    for (const auto& text : texts) benchmark::DoNotOptimize(remote::codec::JsonCodec::decode_server(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes(texts)));
}
BENCHMARK(BM_DecodeCodec);

// Parsing stops at a generic JSON value, whereas decode_server goes on to a server message, so the
// gap between the two shows the cost beyond plain parsing.
void BM_DecodeBoostJson(benchmark::State& state) {
  const auto texts = sample_texts();
  for (auto _ : state)
    for (const auto& text : texts) benchmark::DoNotOptimize(boost::json::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes(texts)));
}
BENCHMARK(BM_DecodeBoostJson);

}  // namespace

BENCHMARK_MAIN();
