// Broken stores that the twenty examples and twenty-one laws let through: each
// is the memory store with one realistic fault, and each fails the further
// cases with a text naming the fault. Correct stores pass them
// (store_conformance_test).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <regex>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "repo/query/tests/query_suite.hpp"
#include "repo/store/conformance/suites.hpp"
#include "repo/store/memory/memory.hpp"
#include "repo/store/subtree_walk.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace {

using namespace korvane_repo::store;
using boost::asio::awaitable;
using korvane_repo::error::Result;
using korvane_repo::object::Object;
using korvane_xml::hash::ContentHash;
namespace query = korvane_repo::query;

// A store is built with one of these. The code tests for it at the point where it acts, and
// otherwise passes calls on to the memory store.
enum class Fault {
  GetShowsPending,       // get (not contains) reads puts of an open or rolled-back transaction
  EarlyLargeTransaction, // from the ninth put on, a transaction applies each put at once
  LoseEvery1000thPut,
  ChangeByteAfter1000,   // a text put after the 1,000th loses its last character
  DropBeyond64,          // puts beyond the 64th of one transaction are dropped
  ShortPrefixKeys,       // objects filed under the first 4 bytes of their hash
  DeleteRefByPrefix,     // delete_ref also deletes the names it is a prefix of
  CaseBlindRefNames,     // ref names compared without case
  IndexAtPut,            // index entries written at put and never undone
  FirstPutWins,          // a put under a stored hash is ignored
  BlankQueryText,        // query fragments lose their text
  ShallowWalk,           // a walk yields its root alone
};

// State held jointly by a store and its transactions through a shared_ptr. The maps and the
// counter are used under the lock.
struct Shared {
  std::mutex lock;
  // Entries are added at put and not removed by commit or rollback. The map stays empty under the
  // other faults, so get can search it without asking which fault is set.
  std::map<ContentHash, Object> pending;  // GetShowsPending
  std::map<ContentHash, ContentHash> index;  // IndexAtPut
  std::map<std::uint32_t, ContentHash> prefixes;  // ShortPrefixKeys: the last hash filed under a prefix
  // Counts the puts of all transactions of one store, those later rolled back included.
  std::size_t puts = 0;
};

// Keeps the first four bytes and zeroes the rest, so hashes that begin alike share one key.
ContentHash short_key(const ContentHash& hash) {
  ContentHash::Bytes bytes{};
  std::copy_n(hash.bytes().begin(), 4, bytes.begin());
  return ContentHash(bytes);
}

// Reads the first four bytes as a big-endian number: 01 02 03 04 gives 0x01020304. A hash and its
// short_key give the same number, which lets an index answer be traced back to the full hash.
std::uint32_t prefix_of(const ContentHash& hash) {
  const auto& b = hash.bytes();
  return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
}

class BrokenTransaction final : public Transaction {
 public:
  BrokenTransaction(Fault fault, const memory::MemoryStore& store, std::unique_ptr<Transaction> inner,
                    std::shared_ptr<Shared> shared)
      : fault_(fault), store_(store), inner_(std::move(inner)), shared_(std::move(shared)) {}

  awaitable<Result<void>> put(ContentHash hash, Object object) override {
    // Two counts from 1: nth within this transaction, global across the store. Faults about the
    // size of a transaction use the first, faults about volume the second.
    const std::size_t nth = ++puts_;
    std::size_t global = 0;
    {
      // The lock ends with this block, before any co_await below.
      const std::lock_guard guard(shared_->lock);
      global = ++shared_->puts;
      if (fault_ == Fault::GetShowsPending) shared_->pending.insert_or_assign(hash, object);
      if (const auto* e = object.as<korvane_repo::object::ElementObject>(); e && fault_ == Fault::IndexAtPut)
        shared_->index.insert_or_assign(e->inclusive_hash, hash);
      if (fault_ == Fault::ShortPrefixKeys) {
        // Records the full hash before the next line shortens it. From there on the rest of the
        // method works with the short key.
        shared_->prefixes.insert_or_assign(prefix_of(hash), hash);
        hash = short_key(hash);
      }
    }
    // Reports success although nothing is stored, so the loss shows only when the object is read
    // back. It hits puts 1000, 2000 and so on.
    if (fault_ == Fault::LoseEvery1000thPut && global % 1000 == 0) co_return Result<void>{};
    // The first 64 puts go through and the 65th is the first one dropped. The count starts anew
    // with each transaction.
    if (fault_ == Fault::DropBeyond64 && nth > 64) co_return Result<void>{};
    // The first put affected is number 1001. The check for empty content keeps size() - 1 from
    // wrapping around.
    if (const auto* t = object.as<korvane_repo::object::TextObject>();
        t && fault_ == Fault::ChangeByteAfter1000 && global > 1000 && !t->content.empty())
      object = korvane_repo::object::TextObject{t->content.substr(0, t->content.size() - 1)};
    // Asks the store, not this transaction, whether the hash is taken. If contains itself fails,
    // the put goes on as usual.
    if (fault_ == Fault::FirstPutWins) {
      auto stored = co_await store_.contains(hash);
      if (stored && *stored) co_return Result<void>{};
    }
    // From the ninth put on, the object is written through a second transaction that is committed
    // here, so a rollback of inner_ does not reach it. The first eight wait in inner_, so a
    // transaction of up to eight puts behaves as it should.
    if (fault_ == Fault::EarlyLargeTransaction && nth > 8) {
      auto tx = co_await store_.transaction();
      if (!tx) co_return std::unexpected(tx.error());
      if (auto r = co_await (*tx)->put(hash, std::move(object)); !r) co_return r;
      co_return co_await (*tx)->commit();
    }
    co_return co_await inner_->put(hash, std::move(object));
  }
  awaitable<Result<void>> commit() override { return inner_->commit(); }
  // Undoes the inner puts alone. The pending and index entries in shared_ stay, and
  // GetShowsPending and IndexAtPut depend on that.
  awaitable<Result<void>> rollback() override { return inner_->rollback(); }

 private:
  Fault fault_;
  // The memory store inside the BrokenStore, held by reference, so the BrokenStore must outlive
  // its transactions.
  const memory::MemoryStore& store_;
  std::unique_ptr<Transaction> inner_;
  std::shared_ptr<Shared> shared_;
  std::size_t puts_ = 0;
};

class RootOnly final : public SubtreeStream {
 public:
  RootOnly(const ObjectStore& store, ContentHash root) : store_(store), root_(root) {}
  // Yields one item and then the end of the stream. done_ is set before the read, so a failed read
  // is reported once and also ends the walk.
  awaitable<std::optional<SubtreeItem>> next() override {
    if (done_) co_return std::nullopt;
    done_ = true;
    auto found = co_await store_.get(root_);
    // A root that is absent becomes a not_found item, and a failed read passes on its own error.
    if (!found || !*found)
      co_return SubtreeItem(std::unexpect, found ? korvane_repo::error::Error::not_found(root_) : found.error());
    co_return SubtreeItem(std::in_place, root_, std::move(**found));
  }

 private:
  const ObjectStore& store_;
  ContentHash root_;
  bool done_ = false;
};

std::string folded(std::string name) {
  // The parameter is unsigned char because std::tolower is undefined for negative values, which a
  // plain char may hold for non-ASCII bytes.
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name;
}

class BrokenStore final : public ObjectStore, public RefStore, public query::QueryStore {
 public:
  explicit BrokenStore(Fault fault) : fault_(fault) {}

  awaitable<Result<std::optional<Object>>> get(ContentHash hash) const override {
    {
      // Searches with the full hash. The lock is released before the inner store is awaited.
      const std::lock_guard guard(shared_->lock);
      if (const auto it = shared_->pending.find(hash); it != shared_->pending.end()) co_return it->second;
    }
    co_return co_await inner_.get(key(hash));
  }
  // Does not look at pending puts, so under GetShowsPending it can answer false for a hash that
  // get finds.
  awaitable<Result<bool>> contains(ContentHash hash) const override { return inner_.contains(key(hash)); }
  awaitable<Result<std::unique_ptr<Transaction>>> transaction() const override {
    auto tx = co_await inner_.transaction();
    if (!tx) co_return std::unexpected(tx.error());
    co_return std::make_unique<BrokenTransaction>(fault_, inner_, std::move(*tx), shared_);
  }
  awaitable<Result<std::optional<HashedObject>>> get_by_inclusive_hash(ContentHash inclusive) const override {
    std::optional<ContentHash> early;
    {
      const std::lock_guard guard(shared_->lock);
      // The map is filled under IndexAtPut alone, so under the other faults the search finds
      // nothing and the inner index answers.
      if (const auto it = shared_->index.find(inclusive); it != shared_->index.end()) early = it->second;
    }
    // The hash is the one the element was put under, while the object is an empty text and not the
    // element itself.
    if (early) co_return HashedObject(*early, Object(korvane_repo::object::TextObject{}));
    auto found = co_await inner_.get_by_inclusive_hash(inclusive);
    if (found && *found && fault_ == Fault::ShortPrefixKeys) {
      // The inner store answers with the short key. Its number equals that of the full hash, so
      // the map gives back the hash last filed there; put made that entry before the inner store
      // got the key.
      const std::lock_guard guard(shared_->lock);
      (*found)->first = shared_->prefixes.at(prefix_of((*found)->first));
    }
    co_return found;
  }
  // Both walks get this store, not inner_, so their reads pass through the get above. They may
  // keep a reference to it, so the store should outlive the stream.
  std::unique_ptr<SubtreeStream> subtree(ContentHash root) const override {
    if (fault_ == Fault::ShallowWalk) return std::make_unique<RootOnly>(*this, root);
    return subtree_walk(*this, root);
  }

  awaitable<Result<std::optional<ContentHash>>> get_ref(std::string name) const override {
    return inner_.get_ref(ref_name(std::move(name)));
  }
  awaitable<Result<void>> set_ref(std::string name, ContentHash hash) const override {
    return inner_.set_ref(ref_name(std::move(name)), hash);
  }
  awaitable<Result<void>> delete_ref(std::string name) const override {
    // Lists the names that begin with the given one, itself included if it exists, and deletes
    // each. The listing is a separate vector, so deleting does not disturb the loop. With no match
    // the call succeeds.
    if (fault_ == Fault::DeleteRefByPrefix) {
      auto listed = co_await inner_.list_refs(name);
      if (!listed) co_return std::unexpected(listed.error());
      for (const auto& [n, h] : *listed)
        if (auto r = co_await inner_.delete_ref(n); !r) co_return r;
      co_return Result<void>{};
    }
    co_return co_await inner_.delete_ref(ref_name(std::move(name)));
  }
  // The prefix is passed on as given, and under CaseBlindRefNames the names come back in the
  // spelling first used.
  awaitable<Result<std::vector<std::pair<std::string, ContentHash>>>> list_refs(std::string prefix) const override {
    return inner_.list_refs(std::move(prefix));
  }
  awaitable<Result<bool>> cas_ref(std::string name, std::optional<ContentHash> expected,
                                  ContentHash desired) const override {
    return inner_.cas_ref(ref_name(std::move(name)), expected, desired);
  }

  awaitable<Result<query::QueryResult>> query_document(ContentHash document, std::string expression,
                                                       query::QueryMode mode,
                                                       query::NamespaceBindings bindings) const override {
    auto result = co_await inner_.query_document(document, std::move(expression), mode, std::move(bindings));
    if (auto* xml = result ? std::get_if<query::QueryResult::Xml>(&result->value) : nullptr;
        xml && fault_ == Fault::BlankQueryText) {
      // Removes character data between a ">" and the next "<": "<a>hi</a>" becomes "<a></a>". Tags
      // and their attributes stay. The pattern is static, so it is compiled once.
      static const std::regex text(">[^<]+<");
      for (auto& fragment : xml->fragments) fragment = std::regex_replace(fragment, text, "><");
    }
    co_return result;
  }

 private:
  // Reads must use the same key that put filed the object under; under the other faults the hash
  // passes through unchanged.
  ContentHash key(const ContentHash& hash) const { return fault_ == Fault::ShortPrefixKeys ? short_key(hash) : hash; }

  // The name the inner store keeps: the first stored one equal but for case.
  std::string ref_name(std::string name) const {
    if (fault_ != Fault::CaseBlindRefNames) return name;
    const std::lock_guard guard(shared_->lock);
    // emplace leaves an existing entry alone, so the first spelling wins: after "refs/heads/Main",
    // "refs/heads/main" gives "refs/heads/Main". Reads come through here as well, so a get_ref of
    // an unknown name already fixes the spelling.
    const auto [it, added] = names_.emplace(folded(name), name);
    return it->second;
  }

  Fault fault_;
  memory::MemoryStore inner_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  // Folded name to first spelling, guarded by the lock in shared_. Mutable because the ref calls
  // are const.
  mutable std::map<std::string, std::string> names_;
};

// The fault is captured by value, as the factory outlives this call. Each store starts with its
// own Shared, so its count of puts begins at 1.
tests::StoreFactory broken(Fault fault) {
  return [fault] { return tests::TestStore::of(std::make_shared<BrokenStore>(fault)); };
}

// The failing deterministic tests and their texts.
std::map<std::string, std::string> failures(Fault fault) {
  std::map<std::string, std::string> out;
  for (const auto& result : tests::run_deterministic_tests(broken(fault)))
    if (!result.passed) out[result.name] = result.error.value_or("");
  return out;
}

// For each fault the named test must fail with the expected text and the twenty examples must
// pass. Failures of other tests are not checked.
TEST(EdgeFaults, EachDeterministicFaultFailsOnlyItsCase) {
  const std::string near_object = "assertion `left == right` failed: object under a hash sharing 30 of its 32 bytes";
  // The object numbers follow from the put counters: in a new store the 1000th put is lost, the
  // 1001st is the first one changed and the 65th of a transaction is the first one dropped.
  const std::vector<std::tuple<Fault, std::string, std::string>> cases = {
      {Fault::GetShowsPending, "test_uncommitted_puts_stay_hidden",
       "get finds an object put in a transaction not yet committed"},
      {Fault::LoseEvery1000thPut, "test_volume_roundtrip", "object 1000 of 4096 (transaction 1 of 4) is missing"},
      {Fault::ChangeByteAfter1000, "test_volume_roundtrip",
       "assertion `left == right` failed: object 1001 of 4096 (transaction 1 of 4) reads back changed"},
      {Fault::DropBeyond64, "test_volume_roundtrip", "object 65 of 4096 (transaction 1 of 4) is missing"},
      {Fault::ShortPrefixKeys, "test_hashes_sharing_a_long_prefix", near_object},
      {Fault::DeleteRefByPrefix, "test_delete_ref_keeps_longer_names",
       "delete_ref(\"refs/heads/a\") also deleted refs/heads/ab"},
      {Fault::CaseBlindRefNames, "test_ref_names_differing_in_case",
       "assertion `left == right` failed: ref refs/heads/main among names differing only in case"},
      {Fault::IndexAtPut, "test_rollback_undoes_index_entries",
       "the inclusive-hash index still answers for an element whose put was rolled back"},
      {Fault::FirstPutWins, "test_later_put_wins",
       "assertion `left == right` failed: a later put under a stored hash was ignored: the later put wins"},
  };
  const auto examples = tests::deterministic_tests().first(20);
  for (const auto& [fault, test, text] : cases) {
    auto failed = failures(fault);
    // If the test passed, operator[] gives an empty text, which does not start with the expected
    // one, so the missing failure is reported.
    EXPECT_TRUE(failed[test].starts_with(text)) << test << ": " << failed[test];
    for (const auto& example : examples) EXPECT_FALSE(failed.contains(std::string(example.name))) << example.name;
  }
}

// The fixed seed makes each run draw the same cases, so a failure can be repeated.
proptest::Report run_property(Fault fault, std::string_view name, std::uint32_t cases) {
  for (const auto& property : tests::store_properties())
    // No shrinking: the first failing case's reason is what the tests read, and
    // shrinking a case of a few hundred objects is slow under the sanitizers.
    if (property.name == name) return property.run(broken(fault), {.cases = cases, .seed = 7, .max_shrink_runs = 0});
  // An unknown name fails the test without ending it, and the caller goes on with a default
  // report.
  ADD_FAILURE() << "no property " << name;
  return {};
}

TEST(EdgeFaults, LargeTransactionsShowEarlyWrites) {
  // The 2-to-8 law passes the store; the large one does not.
  EXPECT_EQ(run_property(Fault::EarlyLargeTransaction, "prop_transaction_atomicity", 64).status,
            proptest::Status::Passed);
  // 256 configured cases: the large one draws sixteen of them.
  const auto report = run_property(Fault::EarlyLargeTransaction, "prop_large_transaction_atomicity", 256);
  EXPECT_EQ(report.status, proptest::Status::Failed);
  // regex_match has to cover the whole reason. The hash and the number of puts depend on the drawn
  // case, so the pattern leaves them open.
  EXPECT_TRUE(std::regex_match(report.reason,
                               std::regex("object sha256:[0-9a-f]{64} of an open transaction of [0-9]+ puts is "
                                          "visible before commit")))
      << report.reason;
}

TEST(EdgeFaults, QueryFragmentsWithoutTheirTextDifferInCanonicalForm) {
  std::map<std::string, std::string> failed;
  for (const auto& result : query::tests::run_query_tests(broken(Fault::BlankQueryText)))
    if (!result.passed) failed[result.name] = result.error.value_or("");
  // The three tests compare fragments that carry text. The ASSERT comes before the lookup, because
  // operator[] would add an entry for a test that passed.
  for (const char* test : {"test_query_xml", "test_query_xml_preserves_namespace", "test_query_xml_preserves_attributes"}) {
    ASSERT_TRUE(failed.contains(test)) << test;
    EXPECT_TRUE(failed[test].starts_with("assertion `left == right` failed: query fragment in canonical form"))
        << failed[test];
  }
}

TEST(EdgeFaults, AWalkThatLeavesObjectsOutSaysSoInsteadOfBlamingRepeats) {
  // Not const, since the lookups below use operator[].
  auto failed = failures(Fault::ShallowWalk);
  // The walk yields the root alone and leaves out every other object put.
  const auto missed = [](std::vector<std::string_view> left_out) {
    // Builds the whole expected message from the names whose hashes the walk misses. Four names
    // give "left out 4 of the 5 objects put", with left 1 for the root that was walked and right
    // 5.
    std::vector<std::string> hashes;
    for (const auto name : left_out) hashes.push_back(ContentHash::from_canonical(name).to_prefixed());
    // The message lists the hashes in sorted order, which differs from the order of the names
    // passed in.
    std::sort(hashes.begin(), hashes.end());
    return fmt::format("assertion `left == right` failed: the walk left out {} of the {} objects put: {}\n  left: 1\n right: {}",
                       hashes.size(), hashes.size() + 1, fmt::join(hashes, ", "), hashes.size() + 1);
  };
  EXPECT_EQ(failed["test_subtree_diamond_dag"],
            missed({"diamond_text", "diamond_a", "diamond_b", "diamond_root"}));
  EXPECT_EQ(failed["test_subtree_tree_shared_elements"],
            missed({"st_tree_shared_text", "st_tree_shared_elem", "st_tree_shared_doc1",
                                           "st_tree_shared_doc2"}));
  // The objects are drawn at random here, so only the start of the reason is compared and the
  // hashes after it are left open.
  const auto dedup = run_property(Fault::ShallowWalk, "prop_subtree_deduplication", 4);
  EXPECT_TRUE(dedup.reason.starts_with("assertion `left == right` failed: the walk left out 4 of the 5 objects put: "))
      << dedup.reason;
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
