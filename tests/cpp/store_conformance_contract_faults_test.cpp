// Broken stores as store authors write them, each the memory store with one
// fault that once passed every test and property of the suites: each fails a
// case that names its fault, and passes the twenty examples. Correct stores
// pass those cases (store_conformance_test).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "repo/query/tests/query_suite.hpp"
#include "repo/store/conformance/suites.hpp"
#include "support/forwarding_store.hpp"
#include "xml/xpath/icu_text.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace {

using namespace korvane_test;
namespace tests = korvane_repo::store::tests;
namespace object = korvane_repo::object;
namespace query = korvane_repo::query;

// A store whose transactions hand each put to `on_put` first, which may change
// it, and the puts they commit to `on_commit`.
class HookedStore : public ForwardingStore {
 public:
  // Wraps the inner store's transaction so that puts and commits pass through the hooks. The
  // wrapper keeps a reference to this store, not ownership, so the store must outlive its
  // transactions.
  Task<std::unique_ptr<store::Transaction>> transaction() const override {
    auto inner = co_await inner_.transaction();
    if (!inner) co_return std::unexpected(inner.error());
    co_return std::make_unique<Hooked>(std::move(*inner), *this);
  }

 protected:
  // Both arguments are references: what an override assigns to them is what gets recorded and what
  // the inner transaction receives. The hooks are const like the store calls, hence the mutable
  // members in the stores below.
  virtual void on_put(ContentHash&, Object&) const {}
  virtual void on_commit(const std::vector<store::HashedObject>&) const {}
  // Guards the maps of derived stores. Nothing in this class takes it, so a hook may lock it
  // without deadlock, and each hook that touches a map has to.
  mutable std::mutex lock_;

 private:
  class Hooked final : public ForwardingTransaction {
   public:
    Hooked(std::unique_ptr<store::Transaction> inner, const HookedStore& store)
        : ForwardingTransaction(std::move(inner)), store_(store) {}
    Task<void> put(ContentHash hash, Object object) override {
      // The hook runs before the pair is recorded and passed on, so a commit hook and the inner
      // store see the same changed hash and object.
      store_.on_put(hash, object);
      // The object is copied here because the next statement moves it away.
      puts_.emplace_back(hash, object);
      return inner_->put(hash, std::move(object));
    }
    Task<void> commit() override {
      auto done = co_await inner_->commit();
      // The commit hook hears of puts only after the inner commit succeeded. The list is cleared
      // on failure as well, so puts of a failed commit are not reported by a later one.
      if (done) store_.on_commit(puts_);
      puts_.clear();
      co_return done;
    }
    Task<void> rollback() override {
      // Drops the record so that a later commit does not report these puts. Whatever on_put did at
      // the time of the put stays as it is.
      puts_.clear();
      return inner_->rollback();
    }

   private:
    const HookedStore& store_;
    std::vector<store::HashedObject> puts_;
  };
};

// Reads of a stored hash come from a cache filled at put, which a rollback leaves as it is.
class CacheFilledAtPut final : public HookedStore {
 public:
  // A hash the inner store does not hold is answered by the inner store, so a first put stays
  // hidden until commit. With A committed under h and B then put under h in an open transaction,
  // contains(h) is true and the cache answers B.
  Task<std::optional<Object>> get(ContentHash hash) const override {
    auto stored = co_await inner_.contains(hash);
    if (!stored || !*stored) co_return co_await inner_.get(hash);
    {
      // The block ends the lock before the co_await below, so the mutex is not held across a
      // suspension.
      const std::lock_guard guard(lock_);
      if (const auto it = cache_.find(hash); it != cache_.end()) co_return it->second;
    }
    co_return co_await inner_.get(hash);
  }

 private:
  void on_put(ContentHash& hash, Object& object) const override {
    const std::lock_guard guard(lock_);
    // Overwrites at put time, so the cache holds the last object put under a hash, committed or
    // not.
    cache_.insert_or_assign(hash, object);
  }
  mutable std::map<ContentHash, Object> cache_;
};

// One table per object kind, read in a fixed order: the first kind found wins.
class TablePerKind final : public ForwardingStore {
 public:
  // Tables are asked in index order, and an error ends the search just as a hit does. An object is
  // out of reach when a table with a lower index also holds its hash, whichever of the two was put
  // later.
  Task<std::optional<Object>> get(ContentHash hash) const override {
    for (const auto& table : tables_) {
      auto found = co_await table.get(hash);
      if (!found || *found) co_return found;
    }
    co_return std::nullopt;
  }
  // Goes through get, so both agree on which hashes exist, and an error from any table asked is
  // passed on.
  Task<bool> contains(ContentHash hash) const override {
    auto found = co_await get(hash);
    if (!found) co_return std::unexpected(found.error());
    co_return found->has_value();
  }
  Task<std::unique_ptr<store::Transaction>> transaction() const override {
    co_return std::make_unique<Routed>(tables_);
  }
  // Asks table 0 alone, so an answer can come only from objects whose kind has the number 0.
  Task<std::optional<store::HashedObject>> get_by_inclusive_hash(ContentHash inclusive) const override {
    return tables_[0].get_by_inclusive_hash(inclusive);
  }

 private:
  using Tables = std::array<store::memory::MemoryStore, 8>;
  // Puts buffered, then each committed into its kind's table.
  class Routed final : public store::Transaction {
   public:
    explicit Routed(const Tables& tables) : tables_(tables) {}
    // Nothing reaches a table before commit, so puts of an open transaction stay out of reads.
    Task<void> put(ContentHash hash, Object object) override {
      puts_.emplace_back(hash, std::move(object));
      co_return Result<void>{};
    }
    Task<void> commit() override {
      // Puts go to their tables in the order they were made, each in a transaction of its own, so
      // for one hash and one kind the later put is written last.
      for (auto& [hash, object] : puts_) {
        // The kind's number is the table's index, so it must stay below the array size of 8.
        const auto& table = tables_[static_cast<std::size_t>(object.kind())];
        auto tx = co_await table.transaction();
        if (!tx) co_return std::unexpected(tx.error());
        if (auto r = co_await (*tx)->put(hash, std::move(object)); !r) co_return r;
        if (auto r = co_await (*tx)->commit(); !r) co_return r;
      }
      puts_.clear();
      co_return Result<void>{};
    }
    Task<void> rollback() override {
      // The tables have not seen the buffered puts, so emptying the buffer is the whole rollback.
      puts_.clear();
      co_return Result<void>{};
    }

   private:
    // Refers to the store's own tables, so the store must outlive the transaction.
    const Tables& tables_;
    std::vector<store::HashedObject> puts_;
  };
  Tables tables_;
};

// Texts and comments in a column of 255 bytes.
class Varchar255 final : public HookedStore {
  void on_put(ContentHash&, Object& object) const override {
    // Counts bytes, not characters: a text of 1024 bytes is stored as its first 255, and one of up
    // to 255 bytes is unchanged. The shortened copy is complete before the assignment replaces the
    // object that t points into.
    if (const auto* t = object.as<object::TextObject>()) object = object::TextObject{t->content.substr(0, 255)};
    if (const auto* c = object.as<object::CommentObject>()) object = object::CommentObject{c->content.substr(0, 255)};
  }
};

// Objects keyed by the last four bytes of their hash.
class KeyedByLastBytes final : public HookedStore {
 public:
  // Lookups reduce the hash exactly as on_put does. If the two differed, objects would be filed
  // under one key and sought under another.
  Task<std::optional<Object>> get(ContentHash hash) const override { return inner_.get(key(hash)); }
  Task<bool> contains(ContentHash hash) const override { return inner_.contains(key(hash)); }
  Task<std::optional<store::HashedObject>> get_by_inclusive_hash(ContentHash inclusive) const override {
    auto found = co_await inner_.get_by_inclusive_hash(inclusive);
    if (found && *found) {
      // The inner index answers with the reduced key, so the full hash last put under that key is
      // restored here. The at() finds an entry because on_put records the key before the inner
      // transaction gets it.
      const std::lock_guard guard(lock_);
      (*found)->first = full_.at((*found)->first);
    }
    co_return found;
  }

 private:
  // Keeps the last four bytes in place and leaves the others zero. Two hashes that both end in 01
  // 02 03 04 get the same key, whatever comes before.
  static ContentHash key(const ContentHash& hash) {
    ContentHash::Bytes bytes{};
    std::copy_n(hash.bytes().end() - 4, 4, bytes.end() - 4);
    return ContentHash(bytes);
  }
  void on_put(ContentHash& hash, Object&) const override {
    const std::lock_guard guard(lock_);
    // Must come before the next line, which overwrites the full hash that the map has to remember.
    full_.insert_or_assign(key(hash), hash);
    hash = key(hash);
  }
  mutable std::map<ContentHash, ContentHash> full_;
};

// An index that keeps the first element entered under an inclusive hash.
class IndexKeepsFirst final : public HookedStore {
 public:
  // Looks up the element's hash in this store's own index, then reads the object from the inner
  // store. The lock covers only the first step and is released before the co_await.
  Task<std::optional<store::HashedObject>> get_by_inclusive_hash(ContentHash inclusive) const override {
    std::optional<ContentHash> hash;
    {
      const std::lock_guard guard(lock_);
      if (const auto it = index_.find(inclusive); it != index_.end()) hash = it->second;
    }
    if (!hash) co_return std::nullopt;
    auto found = co_await inner_.get(*hash);
    // An index entry whose object cannot be read is reported as an error, not as an absent
    // element.
    if (!found || !*found) co_return std::unexpected(korvane_repo::error::Error::not_found(*hash));
    co_return store::HashedObject(*hash, std::move(**found));
  }

 private:
  // Runs after a successful commit, so rolled-back elements get no entry. try_emplace leaves an
  // existing entry alone: when E1 and then E2 are committed with one inclusive hash, the index
  // goes on answering E1.
  void on_commit(const std::vector<store::HashedObject>& puts) const override {
    const std::lock_guard guard(lock_);
    for (const auto& [hash, object] : puts)
      if (const auto* e = object.as<object::ElementObject>()) index_.try_emplace(e->inclusive_hash, hash);
  }
  mutable std::map<ContentHash, ContentHash> index_;
};

// A compare-and-swap that compares the first twelve hexadecimal digits.
class CasOnShortHashes final : public ForwardingStore {
 public:
  Task<bool> cas_ref(std::string name, std::optional<ContentHash> expected, ContentHash desired) const override {
    auto current = co_await inner_.get_ref(name);
    if (!current) co_return std::unexpected(current.error());
    // Twelve hexadecimal digits are six bytes, so hashes that share their first 30 bytes compare
    // equal. An absent ref becomes the empty string, which differs from any twelve digits, so
    // "must not exist yet" is still told apart from a value.
    const auto shortened = [](const std::optional<ContentHash>& h) { return h ? h->to_hex().substr(0, 12) : ""; };
    if (shortened(*current) != shortened(expected)) co_return false;
    if (auto set = co_await inner_.set_ref(std::move(name), desired); !set) co_return std::unexpected(set.error());
    co_return true;
  }
};

// A compare-and-swap that reads the ref, waits (for a disk, say) and writes.
// The wait ends once another compare-and-swap has read as well (or after a
// second alone): two callers at once both read before either writes, however
// late a loaded machine runs the second.
class CasReadWaitWrite final : public ForwardingStore {
 public:
  Task<bool> cas_ref(std::string name, std::optional<ContentHash> expected, ContentHash desired) const override {
    auto current = co_await inner_.get_ref(name);
    if (!current) co_return std::unexpected(current.error());
    // The comparison uses whole hashes, and a mismatch returns before the wait, so only callers
    // about to write take part in the meeting below.
    if (*current != expected) co_return false;
    wait_for_another_read();
    if (auto set = co_await inner_.set_ref(std::move(name), desired); !set) co_return std::unexpected(set.error());
    co_return true;
  }

 private:
  // Pairs up two callers. The first finds waiting_ false, sets it and sleeps; the second finds it
  // true, clears it, wakes the first and goes on. Both have read and compared by then, so both go
  // on to write.
  void wait_for_another_read() const {
    std::unique_lock lock(mutex_);
    if (waiting_) {
      waiting_ = false;
      turn_.notify_all();
      return;
    }
    waiting_ = true;
    // The wait releases the mutex, which lets the second caller in. The predicate ignores spurious
    // wakeups, and the limit of one second lets a lone caller finish.
    turn_.wait_for(lock, std::chrono::seconds(1), [this] { return !waiting_; });
    // After a timeout the flag is still set. Left so, the next lone caller would take it for a
    // waiting partner and skip its own wait.
    waiting_ = false;
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable turn_;
  // True while a caller sleeps and no partner has come. Read and written only under mutex_.
  mutable bool waiting_ = false;
};

// Children kept as a set: a repeated child is stored once.
class ChildrenAsASet final : public HookedStore {
  void on_put(ContentHash&, Object& object) const override {
    const auto* e = object.as<object::ElementObject>();
    if (!e) return;
    // as() gives a pointer to const, so the change is made on a copy that then replaces the
    // object. The hash it is put under stays the same.
    object::ElementObject copy = *e;
    std::set<ContentHash> seen;
    // insert().second is false for a hash already seen, so the first occurrence stays and the
    // order is kept: children a, b, a become a, b.
    std::erase_if(copy.children, [&](const ContentHash& child) { return !seen.insert(child).second; });
    object = std::move(copy);
  }
};

// Tree entry paths normalised to NFD, as some file systems keep names.
class NfdPaths final : public HookedStore {
  void on_put(ContentHash&, Object& object) const override {
    const auto* tree = object.as<object::TreeObject>();
    if (!tree) return;
    object::TreeObject copy = *tree;
    // A precomposed "é" (bytes C3 A9) becomes "e" followed by a combining accent (65 CC 81), so
    // the path reads back with other bytes. ASCII paths do not change.
    for (auto& entry : copy.entries) entry.path = korvane_xml::xpath::normalize(entry.path, "NFD");
    object = std::move(copy);
  }
};

// Text query results with trailing white space cut, as a column of fixed width gives them.
class TrimmedQueryTexts final : public ForwardingStore {
 public:
  Task<query::QueryResult> query_document(ContentHash document, std::string expression, query::QueryMode mode,
                                          query::NamespaceBindings bindings) const override {
    auto result = co_await inner_.query_document(document, std::move(expression), mode, std::move(bindings));
    // An error yields a null pointer here, as does a result of another kind, and both are returned
    // untouched.
    if (auto* text = result ? std::get_if<query::QueryResult::Text>(&result->value) : nullptr) {
      // For a text of white space alone find_last_not_of returns npos, and npos + 1 wraps to 0, so
      // the whole text is erased.
      for (auto& t : text->texts) t.erase(t.find_last_not_of(" \t\r\n") + 1);
    }
    co_return result;
  }
};

// Ref listings as SQL writes them.
enum class Listing {
  UnderscoreWildcard,  // LIKE with "%" escaped but not "_"
  AsciiRange,          // a range scan from the prefix up to the prefix followed by DEL
  First64Rows,         // LIMIT 64
};

// An underscore in the prefix matches any byte, and the other bytes must be equal. "refs/heads/a_"
// accepts "refs/heads/axb" but not "refs/heads/a", which is one byte too short.
bool like_prefix(std::string_view name, std::string_view prefix) {
  if (name.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (prefix[i] != '_' && prefix[i] != name[i]) return false;
  return true;
}

template <Listing fault>
class SqlListing final : public ForwardingStore {
 public:
  Task<RefList> list_refs(std::string prefix) const override {
    // The row limit lets the inner store apply the prefix. The other two listings ask with an
    // empty prefix, for every ref, and filter the answer themselves.
    std::string asked;
    if (fault == Listing::First64Rows) asked = prefix;
    auto all = co_await inner_.list_refs(std::move(asked));
    if (!all) co_return all;
    // Sorted by name, so the rows that a limit keeps do not depend on the order in which the inner
    // store lists them.
    std::sort(all->begin(), all->end());
    if constexpr (fault == Listing::First64Rows) {
      if (all->size() > 64) all->resize(64);
    } else if constexpr (fault == Listing::UnderscoreWildcard) {
      std::erase_if(*all, [&](const auto& ref) { return !like_prefix(ref.first, prefix); });
    } else {
      // std::string compares bytes as unsigned, so a name whose next byte after the prefix is 0x80
      // or higher sorts above prefix + DEL and is dropped. That is the case for names going on
      // with a non-ASCII letter in UTF-8.
      std::erase_if(*all, [&](const auto& ref) { return ref.first < prefix || ref.first >= prefix + "\x7f"; });
    }
    co_return all;
  }
};

// Each call of the factory builds a new S, so no cache, index or ref is carried from one store to
// the next.
template <typename S>
tests::StoreFactory factory_of() {
  return [] { return tests::TestStore::of(std::make_shared<S>()); };
}

// The failing deterministic tests and their texts.
std::map<std::string, std::string> failures(const tests::StoreFactory& factory) {
  std::map<std::string, std::string> out;
  for (const auto& result : tests::run_deterministic_tests(factory))
    if (!result.passed) out[result.name] = result.error.value_or("");
  return out;
}

// One row of the parameterised test: a store, the deterministic test that must fail on it and the
// start of that failure's text.
struct Case {
  std::string store;
  tests::StoreFactory factory;
  std::string test;
  std::string text;  // how the failure text begins
  // GoogleTest finds this by argument-dependent lookup and prints the store's name for the
  // parameter.
  friend void PrintTo(const Case& c, std::ostream* out) { *out << c.store; }
};

const std::string kDiffer = "assertion `left == right` failed: ";

// The counts follow from the faults: a listing of 312 refs cut to 64 rows leaves out 248. A change
// to the names or sizes the suite uses changes these texts too.
std::vector<Case> cases() {
  return {
      {"CacheFilledAtPut", factory_of<CacheFilledAtPut>(), "test_rollback_keeps_committed_objects",
       kDiffer + "a committed object reads otherwise once put again in a transaction not yet committed"},
      {"TablePerKind", factory_of<TablePerKind>(), "test_later_put_wins",
       kDiffer + "a later put under a stored hash was ignored: the later put wins (Text after Element)"},
      {"Varchar255", factory_of<Varchar255>(), "test_large_contents",
       "the Text of 1024 bytes reads back changed: its debug form is"},
      {"KeyedByLastBytes", factory_of<KeyedByLastBytes>(), "test_hashes_sharing_a_long_suffix",
       kDiffer + "object under a hash sharing 30 of its 32 bytes with others"},
      {"IndexKeepsFirst", factory_of<IndexKeepsFirst>(), "test_index_follows_the_later_element",
       kDiffer + "of two elements with one inclusive hash committed one after the other, the index answers with "
                 "the earlier one: the later one wins"},
      {"CasOnShortHashes", factory_of<CasOnShortHashes>(), "test_hashes_sharing_a_long_prefix",
       "cas_ref matched an expected hash sharing 30 of its 32 bytes with the ref's value"},
      {"ChildrenAsASet", factory_of<ChildrenAsASet>(), "test_roundtrip_paths_and_repeated_links",
       kDiffer + "the element with repeated children reads back changed"},
      {"NfdPaths", factory_of<NfdPaths>(), "test_roundtrip_paths_and_repeated_links",
       kDiffer + "the tree with non-ASCII paths reads back changed"},
      {"UnderscoreWildcard", factory_of<SqlListing<Listing::UnderscoreWildcard>>(),
       "test_list_refs_of_many_and_unusual_names",
       "list_refs(\"refs/heads/a_\") listed refs outside the prefix: refs/heads/a%, refs/heads/a%b, refs/heads/axb, "
       "refs/heads/azzb"},
      {"AsciiRange", factory_of<SqlListing<Listing::AsciiRange>>(), "test_list_refs_of_many_and_unusual_names",
       "list_refs(\"refs/heads/\") left out 4 of 310 refs: "},
      {"First64Rows", factory_of<SqlListing<Listing::First64Rows>>(), "test_list_refs_of_many_and_unusual_names",
       "list_refs(\"\") left out 248 of 312 refs: "},
  };
}

class ContractFault : public testing::TestWithParam<Case> {};

TEST_P(ContractFault, FailsItsCaseAndNoExample) {
  const auto& c = GetParam();
  auto failed = failures(c.factory);
  // For a test that passed, operator[] adds an empty text, which starts with none of the expected
  // ones, so a fault that goes unnoticed fails here.
  EXPECT_TRUE(failed[c.test].starts_with(c.text)) << c.test << ": " << failed[c.test];
  // Relies on the twenty examples standing first in the list of deterministic tests.
  for (const auto& example : tests::deterministic_tests().first(20))
    EXPECT_FALSE(failed.contains(std::string(example.name))) << example.name << ": " << failed[std::string(example.name)];
}

// The store's name becomes part of the test's name, so it must be unique among the cases and made
// of characters GoogleTest accepts there, such as letters and digits.
INSTANTIATE_TEST_SUITE_P(Stores, ContractFault, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.store; });

TEST(ContractFaults, RepeatedSiblingsAndSpacesSurviveAQuery) {
  const std::string test = "test_query_repeated_siblings_and_spaces";
  for (const auto& [factory, text] :
       {std::pair(factory_of<ChildrenAsASet>(), kDiffer + "identical siblings must all be counted"),
        std::pair(factory_of<TrimmedQueryTexts>(), kDiffer + "a string result keeps its white space")}) {
    std::map<std::string, std::string> failed;
    for (const auto& result : query::tests::run_query_tests(factory))
      if (!result.passed) failed[result.name] = result.error.value_or("");
    // Counted before the next line, because failed[test] would add an entry if that test had
    // passed.
    EXPECT_EQ(failed.size(), 1u);
    EXPECT_TRUE(failed[test].starts_with(text)) << failed[test];
  }
}

TEST(ContractFaults, TwoThreadsBothWinAComparisonThatWaitsBeforeItWrites) {
  std::map<std::string, std::string> failed;
  for (const auto& result : tests::run_concurrent_tests(factory_of<CasReadWaitWrite>()))
    if (!result.passed) failed[result.name] = result.error.value_or("");
  // Stops here unless exactly one test failed; the lookup below would otherwise add an empty entry
  // and hide which test it was.
  ASSERT_EQ(failed.size(), 1u);
  const std::string& text = failed["test_cas_from_two_threads"];
  // The middle of the text, the rest of the ref's name, is left open, so only its start and end
  // are compared.
  EXPECT_TRUE(text.starts_with("of two compare-and-swaps of refs/heads/race_") && text.ends_with(" both won")) << text;
}

// The properties whose generators draw what these faults need: puts under
// hashes a sequence shares, repeated children, non-ASCII paths and branch names.
TEST(ContractFaults, PropertiesFindFaultsOfObjectsAndNamesToo) {
  struct Row {
    std::string store;
    tests::StoreFactory factory;
    std::string_view property;
    std::string reason;  // how it begins
  };
  const std::string object_mismatch = kDiffer + "object mismatch for sha256:";
  const std::string differ = "assertion `left == right` failed\n";
  for (const auto& row : {Row{"CacheFilledAtPut", factory_of<CacheFilledAtPut>(), "prop_model_consistency", object_mismatch},
                          Row{"TablePerKind", factory_of<TablePerKind>(), "prop_model_consistency", object_mismatch},
                          Row{"ChildrenAsASet", factory_of<ChildrenAsASet>(), "prop_object_roundtrip", differ},
                          Row{"NfdPaths", factory_of<NfdPaths>(), "prop_object_roundtrip", differ},
                          Row{"AsciiRange", factory_of<SqlListing<Listing::AsciiRange>>(), "prop_list_refs_prefix",
                              differ}}) {
    // Begin and end come from separate calls, so store_properties() has to give the same range
    // each time. The ASSERT below keeps an unknown name from being dereferenced.
    const auto property = std::find_if(tests::store_properties().begin(), tests::store_properties().end(),
                                       [&](const auto& p) { return p.name == row.property; });
    ASSERT_NE(property, tests::store_properties().end()) << row.property;
    // No shrinking: the first failing case's reason is what is read here.
    const auto report = property->run(row.factory, {.cases = 256, .seed = 7, .max_shrink_runs = 0});
    EXPECT_EQ(report.status, korvane_repo::store::proptest::Status::Failed) << row.store;
    EXPECT_TRUE(report.reason.starts_with(row.reason)) << row.store << ": " << report.reason;
  }
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
