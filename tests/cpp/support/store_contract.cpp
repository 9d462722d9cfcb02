/*
 * Checks the behaviour every store must share, by running one parameterized suite against each
 * store a factory supplies. Small builders make objects whose links are named by seeds, and each
 * test commits them, then reads them back through the object, ref or query interface. The tests
 * cover transactions, bulk reads, refs, subtree walks and document queries, and end with threads
 * racing on one store. Asynchronous calls are driven to completion with block_on, so test bodies
 * read as plain sequential code.
 */
#include "support/store_contract.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "repo/runtime/runtime.hpp"

namespace korvane_test {

// Test files that use only the helpers above pull the suite in without a store.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(StoreContract);

using korvane_repo::error::ErrorKind;
using korvane_repo::runtime::block_on;
using korvane_repo::store::SubtreeItem;
namespace object = korvane_repo::object;

std::string store_name(const testing::TestParamInfo<StoreFactory>& info) { return info.param.name; }

// Hashes the seed's bytes, not the object stored under it. Tests can therefore name an object
// before it exists, replace what a hash holds, link to something never stored, or build a cycle,
// none of which real content hashes would readily allow.
ContentHash h(std::string_view seed) { return ContentHash::from_canonical(seed); }

namespace {

// The unnamed namespace gives this internal linkage, so it does not collide at link time with the
// function of the same name in history.cpp.
std::vector<ContentHash> hashes(const std::vector<std::string_view>& seeds) {
  std::vector<ContentHash> out;
  for (const auto seed : seeds) out.push_back(h(seed));
  return out;
}

}  // namespace

Object text(std::string content) { return object::TextObject{std::move(content)}; }

// Children are given as seeds and need not be stored. Without an explicit inclusive seed it is
// derived from the name: "item" gets h("inclusive:item"), so two elements of one name share an
// inclusive hash unless the test sets them apart.
Object element(std::string name, std::vector<std::string_view> children, std::string_view inclusive) {
  object::ElementObject e;
  e.local_name = std::move(name);
  e.children = hashes(children);
  e.inclusive_hash = h(inclusive.empty() ? "inclusive:" + e.local_name : std::string(inclusive));
  return e;
}

Object document(std::string_view root, std::vector<std::string_view> prologue) {
  return object::DocumentObject{h(root), hashes(prologue)};
}

// Each seed serves as both path and target: "d" becomes the entry "d.xml" pointing at h("d").
Object tree(std::vector<std::string_view> documents) {
  object::TreeObject t;
  for (const auto doc : documents) t.entries.push_back({std::string(doc) + ".xml", h(doc)});
  return t;
}

// Author and message are fixed, so commits made here differ only in their tree and parents.
Object commit(std::string_view tree_seed, std::vector<std::string_view> parents) {
  object::CommitObject c;
  c.tree = h(tree_seed);
  c.parents = hashes(parents);
  c.author = {"A U Thor", "author@example.org"};
  c.message = "message";
  return c;
}

StoreContract::StoreContract() = default;

// Makes a new store from the factory. The subtree test also calls this directly to replace the
// store between its cases.
void StoreContract::SetUp() { store_ = GetParam().make(); }

// Puts everything in one transaction, in the order given. A failed assertion leaves only this
// helper, not the calling test.
void StoreContract::commit_all(const std::vector<std::pair<std::string_view, Object>>& objects_to_put) {
  auto tx = block_on(objects().transaction());
  ASSERT_TRUE(tx);
  for (const auto& [seed, object] : objects_to_put) ASSERT_TRUE(block_on((*tx)->put(h(seed), object)));
  ASSERT_TRUE(block_on((*tx)->commit()));
}

// An absent object gives nullopt without a failure, while a store error gives nullopt and fails
// the test.
std::optional<Object> StoreContract::get(std::string_view seed) {
  auto found = block_on(objects().get(h(seed)));
  EXPECT_TRUE(found);
  return found ? *found : std::nullopt;
}

// A store error counts as a test failure and reads as false, so an expected absence cannot pass by
// way of an error.
bool StoreContract::contains(std::string_view seed) {
  auto found = block_on(objects().contains(h(seed)));
  EXPECT_TRUE(found);
  return found && *found;
}

namespace {

// Reads the stream to its end and keeps error items along with objects, so that callers can check
// where an error came.
std::vector<SubtreeItem> drain(const korvane_repo::store::ObjectStore& store, std::string_view root) {
  auto stream = store.subtree(h(root));
  std::vector<SubtreeItem> items;
  // The stream and the vector are passed as parameters, not captured, so the coroutine does not
  // depend on the lambda object.
  block_on([](korvane_repo::store::SubtreeStream& s, std::vector<SubtreeItem>& out) -> boost::asio::awaitable<void> {
    while (auto item = co_await s.next()) out.push_back(std::move(*item));
    // An ended stream stays ended.
    EXPECT_FALSE(co_await s.next());
  }(*stream, items));
  return items;
}

// A multiset keeps repeats, so an object yielded twice makes the comparison fail instead of
// vanishing. Error items are left out.
std::multiset<ContentHash> yielded(const std::vector<SubtreeItem>& items) {
  std::multiset<ContentHash> out;
  for (const auto& item : items)
    if (item) out.insert(item->first);
  return out;
}

// ---- transactions -------------------------------------------------------------

// A batch put keeps its place among single puts, whether it comes first or later.
TEST_P(StoreContract, PutAllBuffersInOrderAmongPuts) {
  using korvane_repo::store::HashedObject;
  auto tx = block_on(objects().transaction());
  ASSERT_TRUE(tx);
  std::vector<HashedObject> first;
  first.emplace_back(h("a"), text("batch a"));
  first.emplace_back(h("e"), element("e", {}, "incl"));
  // The same hash twice within one batch: the later entry must win.
  first.emplace_back(h("a"), text("batch a again"));
  ASSERT_TRUE(block_on((*tx)->put_all(std::move(first))));
  // "b" is put singly and then in a batch, "c" the other way round. In both cases the later put
  // decides, so a store that wrote all batches before or after all single puts would fail one of
  // the two.
  ASSERT_TRUE(block_on((*tx)->put(h("b"), text("single b"))));
  std::vector<HashedObject> second;
  second.emplace_back(h("b"), text("batch b"));
  second.emplace_back(h("c"), text("batch c"));
  ASSERT_TRUE(block_on((*tx)->put_all(std::move(second))));
  ASSERT_TRUE(block_on((*tx)->put(h("c"), text("single c"))));
  // Nothing buffered may be visible before the commit.
  EXPECT_FALSE(contains("a"));

  ASSERT_TRUE(block_on((*tx)->commit()));
  EXPECT_EQ(get("a"), text("batch a again"));
  EXPECT_EQ(get("b"), text("batch b"));
  EXPECT_EQ(get("c"), text("single c"));
  auto found = block_on(objects().get_by_inclusive_hash(h("incl")));
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->first, h("e"));
}

TEST_P(StoreContract, RollbackDiscardsAndTransactionStaysUsable) {
  if (!GetParam().reusable_transactions) GTEST_SKIP() << "transactions end with commit or rollback";
  auto tx = block_on(objects().transaction());
  ASSERT_TRUE(tx);
  ASSERT_TRUE(block_on((*tx)->put(h("dropped"), text("dropped"))));
  ASSERT_TRUE(block_on((*tx)->rollback()));
  // Uses the same transaction after its rollback: the buffer must be empty, yet still accept puts.
  ASSERT_TRUE(block_on((*tx)->put(h("kept"), text("kept"))));
  ASSERT_TRUE(block_on((*tx)->commit()));
  EXPECT_FALSE(contains("dropped"));
  EXPECT_TRUE(contains("kept"));

  // Committing again after the buffer was emptied writes nothing more.
  ASSERT_TRUE(block_on((*tx)->commit()));
  EXPECT_FALSE(contains("dropped"));
}

TEST_P(StoreContract, DestroyedTransactionWritesNothing) {
  commit_all({{"old", text("old")}});
  {
    // The inner scope destroys the transaction with its puts uncommitted. One put is new and one
    // would replace a stored object, so both kinds of leak would show.
    auto tx = block_on(objects().transaction());
    ASSERT_TRUE(tx);
    ASSERT_TRUE(block_on((*tx)->put(h("new"), text("new"))));
    ASSERT_TRUE(block_on((*tx)->put(h("old"), text("replacement"))));
  }
  EXPECT_FALSE(contains("new"));
  EXPECT_EQ(get("old"), text("old"));
}

// Only elements are indexed, and an element replaced under its hash leaves
// the index (unless a later element took its inclusive hash over).
TEST_P(StoreContract, FindsOnlyStoredElementsByInclusiveHash) {
  commit_all({{"e", element("e", {}, "incl")}, {"t", text("t")}, {"x", element("x", {}, "old")},
              {"y", element("y", {}, "moved")}, {"z", element("z", {}, "moved")}});
  // Text replaces element x, so "old" must find nothing. Element y moves from "moved" to "new",
  // but z was stored after y and had taken "moved" over, so removing y's old entry must not remove
  // z's.
  commit_all({{"x", text("not an element")}, {"y", element("y", {}, "new")}});

  // "t" and "e" are hashes of stored objects, not inclusive hashes, and must miss as well.
  for (const auto* miss : {"t", "e", "absent", "old"}) {
    auto none = block_on(objects().get_by_inclusive_hash(h(miss)));
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, std::nullopt) << miss;
  }
  for (const auto& [inclusive, stored] : {std::pair{"new", "y"}, {"moved", "z"}}) {
    auto found = block_on(objects().get_by_inclusive_hash(h(inclusive)));
    ASSERT_TRUE(found && *found) << inclusive;
    EXPECT_EQ((*found)->first, h(stored));
  }
}

// A store may answer that it holds an object larger than a size when it
// cannot tell, but never denies it while it holds one.
TEST_P(StoreContract, NeverDeniesHoldingALargerObject) {
  const Object large = text(std::string(3000, 'x'));
  commit_all({{"small", text("s")}, {"large", large}, {"e", element("e", {"small", "large"})}});
  const std::size_t size = large.serialized_size();
  // The question is strictly "larger than", so size - 1 is the tightest bound that must still give
  // true. The size itself is not asked, since a store may answer that either way.
  for (const std::size_t bytes : {std::size_t{0}, std::size_t{1}, size - 1}) {
    auto larger = block_on(objects().may_hold_larger_than(bytes));
    ASSERT_TRUE(larger) << larger.error().display();
    EXPECT_TRUE(*larger) << bytes;
  }
}

// Bulk reads answer in the order asked, past any number kept in flight; an
// absent object ends read_all with NotFound, and the store answers rightly after.
TEST_P(StoreContract, BulkReadsAnswerInOrderAndRecoverFromAMiss) {
  constexpr int kObjects = 600;
  std::vector<std::string> seeds;
  for (int i = 0; i < kObjects; ++i) seeds.push_back("bulk" + std::to_string(i));
  {
    auto tx = block_on(objects().transaction());
    ASSERT_TRUE(tx);
    for (const auto& seed : seeds) ASSERT_TRUE(block_on((*tx)->put(h(seed), text(seed))));
    ASSERT_TRUE(block_on((*tx)->commit()));
  }
  std::vector<ContentHash> asked;
  std::vector<bool> expected;
  for (int i = 0; i < kObjects; ++i) {
    asked.push_back(h(seeds[i]));
    expected.push_back(true);
    // Every third object is followed by an absent one: 200 misses among 600 hits, 800 answers in
    // all. An answer shifted by one place would break the expected pattern.
    if (i % 3 == 0) {
      asked.push_back(h("absent" + std::to_string(i)));
      expected.push_back(false);
    }
  }
  auto present = block_on(objects().contains_all(asked));
  ASSERT_TRUE(present) << present.error().display();
  EXPECT_EQ(*present, expected);

  // Asking in reverse of the stored order shows that results follow the request: position 0 must
  // hold "bulk599".
  std::vector<ContentHash> backwards;
  for (int i = kObjects - 1; i >= 0; --i) backwards.push_back(h(seeds[i]));
  auto read = block_on(objects().read_all(backwards));
  ASSERT_TRUE(read) << read.error().display();
  ASSERT_EQ(read->size(), seeds.size());
  for (int i = 0; i < kObjects; ++i) EXPECT_EQ((*read)[i], text(seeds[kObjects - 1 - i])) << i;

  // The miss sits in the middle, with hundreds of reads on either side of it.
  backwards.insert(backwards.begin() + 300, h("absent"));
  auto missed = block_on(objects().read_all(backwards));
  ASSERT_FALSE(missed);
  EXPECT_EQ(missed.error().kind(), ErrorKind::NotFound);
  // Reads after the failure would expose answers left over from the abandoned bulk read.
  EXPECT_EQ(get(seeds[7]), text(seeds[7]));
  EXPECT_EQ(block_on(objects().contains_all({h(seeds[1]), h("absent")})), (std::vector<bool>{true, false}));
}

// ---- refs ---------------------------------------------------------------------

TEST_P(StoreContract, ListRefsMatchesLiteralBytePrefixes) {
  // The names hold characters that pattern matching in SQL treats specially, and one differs from
  // the others in case, so a prefix taken as a pattern or compared without case gives a wrong
  // list.
  const std::vector<std::string> names = {"HEAD",         "refs/heads/main", "refs/heads/a%b", "refs/heads/a\\b",
                                          "refs/heads/axyb", "refs/tags/v1",   "REFS/heads/upper"};
  // Each ref points at the hash of its own name, which lets the loop below check that names and
  // hashes stay paired.
  for (const auto& name : names) ASSERT_TRUE(block_on(refs().set_ref(name, h(name))));

  // As a wildcard, the underscore in "refs/heads/a_" would match three names; taken literally it
  // matches none. The expected lists must be in byte order, with capitals before small letters,
  // because the results are sorted before comparison.
  const std::map<std::string, std::vector<std::string>> cases = {
      {"",
       {"HEAD", "REFS/heads/upper", "refs/heads/a%b", "refs/heads/a\\b", "refs/heads/axyb", "refs/heads/main",
        "refs/tags/v1"}},
      {"refs/heads/", {"refs/heads/a%b", "refs/heads/a\\b", "refs/heads/axyb", "refs/heads/main"}},
      {"refs/tags/", {"refs/tags/v1"}},
      {"refs/heads/a%b", {"refs/heads/a%b"}},
      {"refs/heads/a_", {}},
      {"refs/heads/a%", {"refs/heads/a%b"}},
      {"refs/heads/a\\", {"refs/heads/a\\b"}},
      {"refs/heads/a\\%", {}},
      {"refs/heads/main/", {}},
      {"refs/heads/mainline", {}},
  };
  for (const auto& [prefix, expected] : cases) {
    SCOPED_TRACE("prefix " + prefix);
    auto listed = block_on(refs().list_refs(prefix));
    ASSERT_TRUE(listed);
    std::vector<std::string> got;
    for (const auto& [name, hash] : *listed) {
      EXPECT_EQ(hash, h(name));
      got.push_back(name);
    }
    // Sorting first leaves the order of list_refs open.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
  }
}

// ---- subtree walk ---------------------------------------------------------------

struct WalkCase {
  const char* label;
  // Seeds with their objects, all committed together before the walk.
  std::vector<std::pair<std::string_view, Object>> stored;
  std::string_view root;
  std::vector<std::string_view> yielded;      // each once, the root first
  std::optional<std::string_view> not_found;  // the final error item
};

// In the merge, c1 is reached from both c2 and c3, and the tree from all three commits, yet each
// may appear once. The cycle has a commit as its own parent, so a walk that does not remember
// visited hashes would never end. In the last case "t" follows the missing child and must still be
// yielded before the error.
std::vector<WalkCase> walk_cases() {
  return {
      {"history with a merge",
       {{"c3", commit("tr", {"c1", "c2"})}, {"c2", commit("tr", {"c1"})}, {"c1", commit("tr")}, {"tr", tree({})}},
       "c3",
       {"c3", "c2", "c1", "tr"},
       std::nullopt},
      {"cycle through a parent", {{"c1", commit("tr", {"c1"})}, {"tr", tree({})}}, "c1", {"c1", "tr"}, std::nullopt},
      {"missing child ends the stream",
       {{"d", document("r")}, {"r", element("r", {"missing", "t"})}, {"t", text("t")}},
       "d",
       {"d", "r", "t"},
       "missing"},
  };
}

TEST_P(StoreContract, SubtreeYieldsEveryReachableObjectOnce) {
  for (const WalkCase& c : walk_cases()) {
    SCOPED_TRACE(c.label);
    SetUp();  // a fresh store per case
    if (!c.stored.empty()) commit_all(c.stored);
    const auto items = drain(objects(), c.root);

    std::multiset<ContentHash> expected;
    for (const auto seed : c.yielded) expected.insert(h(seed));
    // Compares without regard to order; only the root's place at the front is fixed, by the check
    // below.
    EXPECT_EQ(yielded(items), expected);
    if (!c.yielded.empty()) {
      ASSERT_FALSE(items.empty());
      ASSERT_TRUE(items.front());
      EXPECT_EQ(items.front()->first, h(c.root));
    }
    for (const auto& item : items) {
      if (!item) continue;
      // Finds the stored object by its hash, to check that the content yielded with a hash is the
      // one put under it.
      const auto stored = std::find_if(c.stored.begin(), c.stored.end(),
                                       [&](const auto& pair) { return h(pair.first) == item->first; });
      ASSERT_NE(stored, c.stored.end());
      EXPECT_EQ(item->second, stored->second);
    }
    const auto errors = std::count_if(items.begin(), items.end(), [](const auto& i) { return !i; });
    if (c.not_found) {
      // Exactly one error is allowed, and it must be the last item, naming the missing hash.
      ASSERT_EQ(errors, 1);
      ASSERT_FALSE(items.back());
      EXPECT_EQ(items.back().error(), as_seen(korvane_repo::error::Error::not_found(h(*c.not_found))));
    } else {
      EXPECT_EQ(errors, 0);
    }
  }
}

TEST_P(StoreContract, SubtreeDoesNoWorkUntilAsked) {
  // The stream is made while its root is still absent. A store that read ahead at this point would
  // report a miss instead of the object committed next.
  auto stream = objects().subtree(h("later"));
  commit_all({{"later", text("later")}});
  auto first = block_on(stream->next());
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->first, h("later"));
}

// ---- per-document query -----------------------------------------------------------

TEST_P(StoreContract, QueryDocumentRejectsWhatIsNotADocument) {
  // The document "broken" names a root that is never stored, which separates a missing document
  // from a document with a missing root.
  commit_all({{"c1", commit("tr")}, {"tr", tree({"d"})}, {"d", document("r")}, {"r", element("r")},
              {"broken", document("gone")}});
  const auto mode = static_cast<korvane_repo::query::QueryMode>(0);

  auto on_commit = block_on(queries().query_document(h("c1"), "count(/*)", mode, {}));
  ASSERT_FALSE(on_commit);
  EXPECT_EQ(on_commit.error().display(), "invalid object: expected Document object");

  auto never = block_on(queries().query_document(h("never"), "count(/*)", mode, {}));
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error(), as_seen(korvane_repo::error::Error::not_found(h("never"))));

  // The error must name the missing root, not the document that was asked for.
  auto missing_root = block_on(queries().query_document(h("broken"), "count(/*)", mode, {}));
  ASSERT_FALSE(missing_root);
  EXPECT_EQ(missing_root.error(), as_seen(korvane_repo::error::Error::not_found(h("gone"))));
}

TEST_P(StoreContract, QueryDocumentEvaluatesOverTheRebuiltRoot) {
  // Stores a document r with two items, the first padded with spaces, and a processing instruction
  // in the prologue. The root has to be rebuilt from these separate objects before an expression
  // can run on it.
  commit_all({{"d", document("r", {"pi"})}, {"pi", object::PIObject{"skip", std::nullopt}},
              {"r", element("r", {"i1", "i2"})}, {"i1", element("item", {"t1"})}, {"t1", text(" one ")},
              {"i2", element("item", {"t2"})}, {"t2", text("two")}});
  using korvane_repo::query::QueryMode;
  using korvane_repo::query::QueryResult;

  EXPECT_EQ(block_on(queries().query_document(h("d"), "//item", QueryMode::Count, {})).value(),
            QueryResult{QueryResult::Count{2}});
  // " one " comes back as "one": text results have the surrounding space removed.
  EXPECT_EQ(block_on(queries().query_document(h("d"), "//item", QueryMode::Text, {})).value(),
            (QueryResult{QueryResult::Text{{"one", "two"}}}));
  EXPECT_EQ(block_on(queries().query_document(h("d"), "/r/item[2]", QueryMode::Xml, {})).value(),
            (QueryResult{QueryResult::Xml{{"<item>two</item>"}}}));
  // The prologue is not part of the queried text.
  EXPECT_EQ(block_on(queries().query_document(h("d"), "//processing-instruction()", QueryMode::Count, {})).value(),
            QueryResult{QueryResult::Count{0}});

  // No bindings are passed, so the prefix x is unknown and compiling the expression must fail.
  auto unbound = block_on(queries().query_document(h("d"), "//x:item", QueryMode::Count, {}));
  ASSERT_FALSE(unbound);
  EXPECT_EQ(unbound.error().kind(), korvane_repo::error::ErrorKind::Xml);
  EXPECT_TRUE(unbound.error().display().starts_with("XML error: XPath query error: XPath compile error: "))
      << unbound.error().display();
}

// ---- concurrency ------------------------------------------------------------------

// The value of `result`, or a default one with the failure counted: threads
// cannot assert, and reading an error as a value would hide the failure.
template <typename T>
T counted(korvane_repo::error::Result<T> result, std::atomic<int>& failures) {
  if (result) return std::move(*result);
  // The count is atomic because several threads report into it.
  ++failures;
  return T{};
}

TEST_P(StoreContract, ReadersSeeWholeBatchesOnly) {
  constexpr int kBatches = 200;
  constexpr int kPerBatch = 16;
  // Gives each object its own seed, such as "batch3/15" for the last one in batch 3.
  const auto seed = [](int batch, int i) { return "batch" + std::to_string(batch) + "/" + std::to_string(i); };
  std::atomic<bool> done = false;
  std::atomic<int> torn = 0;
  std::atomic<int> failures = 0;

  std::thread writer([&] {
    for (int b = 0; b < kBatches; ++b) {
      auto tx = block_on(objects().transaction());
      if (!tx) {
        ++failures;
        // Skips a batch whose transaction failed instead of leaving the thread, so the loop still
        // reaches the line that sets done and the readers can stop.
        continue;
      }
      for (int i = 0; i < kPerBatch; ++i)
        if (!block_on((*tx)->put(h(seed(b, i)), text(seed(b, i))))) ++failures;
      if (!block_on((*tx)->commit())) ++failures;
    }
    done = true;
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&, r] {
      for (int round = 0; !done; ++round) {
        // Steps by 7 through 200 batches. The two share no factor, so a reader that runs long
        // enough visits every batch; reader 1 goes 1, 8, 15. The last put is checked before the
        // first on purpose: in the opposite order, a commit landing between the two reads would
        // look torn though it was not.
        const int b = (round * 7 + r) % kBatches;
        // The last put of a batch is visible only together with the first.
        if (counted(block_on(objects().contains(h(seed(b, kPerBatch - 1)))), failures) &&
            !counted(block_on(objects().contains(h(seed(b, 0)))), failures))
          ++torn;
      }
    });
  }
  // The writer is joined first because the readers run until it has set done.
  writer.join();
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(torn, 0);
  // Shows that the final batch really arrived; with nothing written, the torn count would be zero
  // too.
  EXPECT_TRUE(contains(seed(kBatches - 1, kPerBatch - 1)));
}

TEST_P(StoreContract, CompareAndSwapIsAtomicAcrossThreads) {
  constexpr int kThreads = 6;
  constexpr int kSteps = 100;
  // Each counter value has its own hash and the counter only rises, so a swap cannot succeed on an
  // old value that has come back.
  const auto step = [](int n) { return h("step" + std::to_string(n)); };
  ASSERT_TRUE(block_on(refs().set_ref("refs/heads/counter", step(0))));
  std::atomic<int> wins = 0;
  std::atomic<int> failures = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      // The index grows only on a win, so each thread makes exactly 100 advances. Checking
      // failures stops all threads after any error instead of letting them retry forever.
      for (int mine = 0; mine < kSteps && failures == 0;) {
        // Read the counter, then try to advance it by one; a lost race retries.
        const auto current = counted(block_on(refs().get_ref("refs/heads/counter")), failures);
        if (!current) continue;
        // A hash cannot be turned back into its number, so this counts up from 0 until the hashes
        // match. It ends because the ref only ever holds step values, 600 at most.
        int n = 0;
        while (step(n) != *current) ++n;
        // Succeeds only if the ref still holds the value just read; otherwise another thread
        // advanced it and the loop reads again.
        if (counted(block_on(refs().cas_ref("refs/heads/counter", current, step(n + 1))), failures)) {
          ++mine;
          ++wins;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_EQ(failures, 0);
  EXPECT_EQ(wins, kThreads * kSteps);
  // With 6 threads and 100 steps the counter must stand at step 600. Had two threads both won from
  // the same value, the wins would still add up but the counter would end lower.
  EXPECT_EQ(*block_on(refs().get_ref("refs/heads/counter")), step(kThreads * kSteps));
}

}  // namespace

}  // namespace korvane_test
