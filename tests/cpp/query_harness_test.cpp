// The query suite's harness and runner: what the fixtures write (and leave
// when a write fails), and how the runner orders results and meets a failing
// factory or a store without a query half.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "repo/model/hash.hpp"
#include "repo/query/query.hpp"
#include "repo/query/revspec.hpp"
#include "repo/query/tests/query_suite.hpp"
#include "repo/runtime/runtime.hpp"
#include "repo/store/conformance/checks.hpp"
#include "repo/store/memory/memory.hpp"
#include "repo/store/refs.hpp"
#include "support/read_only_refs.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace {

using namespace korvane_repo;
using boost::asio::awaitable;
using error::Error;
using error::Result;
using korvane_xml::hash::ContentHash;
using query::QueryMode;
using query::QueryResult;
using store::memory::MemoryStore;
using store::tests::StoreFactory;
using store::tests::TestStore;
namespace tests = query::tests;

// Blocks until the coroutine has finished, which keeps the test bodies synchronous. An exception
// thrown in the coroutine comes out here, which the tests that expect CaseFailure depend on.
template <typename T>
T run(awaitable<T> task) {
  return runtime::block_on(std::move(task));
}

// Works the tree id out from its entries alone, by hashing the exclusive form of the tree's XML,
// so that the expected id does not come from the store.
ContentHash tree_id(const std::vector<object::TreeEntry>& entries) {
  return *hash::hash_exclusive(object::TreeObject::new_(entries).to_xml());
}

object::CommitObject stored_commit(const MemoryStore& store, ContentHash hash) {
  const auto found = run(store.get(hash));
  EXPECT_TRUE(found && *found);
  // Null when the hash names another kind of object. The default commit returned below lets the
  // caller carry on after the recorded failure.
  const auto* commit = (*found)->as<object::CommitObject>();
  EXPECT_NE(commit, nullptr);
  return commit ? *commit : object::CommitObject{};
}

TEST(QueryHarness, FixtureTextsAreTheOneLineDocuments) {
  // The byte counts pin the fixture texts: a newline or indent added to one would change its size
  // and the hashes built from it.
  EXPECT_EQ(tests::FIXTURE.size(), 249u);
  EXPECT_EQ(tests::kMultiDocA.size(), 94u);
  EXPECT_EQ(tests::kMultiDocB.size(), 64u);
  EXPECT_EQ(tests::test_namespaces(), (query::NamespaceBindings{{"app", "urn:test:app"}}));
  EXPECT_EQ(tests::author().name, "Test");
  // Two calls must agree, because the author is part of the commit that gets hashed.
  EXPECT_EQ(tests::author(), tests::author());
}

TEST(QueryHarness, CommitTestDocWritesTreeCommitAndBranchOnly) {
  const auto store = std::make_shared<MemoryStore>();
  const tests::QueryTester tester(TestStore::of(store));
  const auto [commit, document] = run(tester.commit_test_doc("fx", std::string(tests::FIXTURE), {}));
  EXPECT_EQ(document, run(tester.import_test_doc()));

  const auto stored = stored_commit(*store, commit);
  EXPECT_EQ(stored.tree, tree_id({{"doc.xml", document}}));
  EXPECT_TRUE(stored.parents.empty());
  EXPECT_EQ(stored.author, tests::author());
  EXPECT_EQ(stored.message, "commit on fx");
  // A commit without parents must leave the element out of its XML altogether.
  EXPECT_EQ(stored.to_xml().find("parent"), std::string::npos);
  EXPECT_EQ(*hash::hash_exclusive(stored.to_xml()), commit);

  // The empty prefix filters nothing, so one entry means that the listing shows no ref besides the
  // branch.
  const auto refs = run(store->list_refs(""));
  ASSERT_TRUE(refs);
  ASSERT_EQ(refs->size(), 1u);
  EXPECT_EQ(refs->front(), std::pair(std::string("refs/heads/fx"), commit));
}

TEST(QueryHarness, RecommittingABranchMovesItAndKeepsTheDocument) {
  const auto store = std::make_shared<MemoryStore>();
  const tests::QueryTester tester(TestStore::of(store));
  const auto first = run(tester.commit_test_doc("again", std::string(tests::FIXTURE), {}));
  const auto second = run(tester.commit_test_doc("again", std::string(tests::FIXTURE), {}));
  EXPECT_EQ(first.second, second.second);
  // The commit's form keeps whole seconds: the same second gives the same commit.
  const bool same_second =
      stored_commit(*store, first.first).timestamp.seconds == stored_commit(*store, second.first).timestamp.seconds;
  // Checks both directions: equal seconds must give equal hashes, and different seconds must give
  // different ones.
  EXPECT_EQ(first.first == second.first, same_second);
  // The second commit does not link to the first: the branch is pointed elsewhere, not extended.
  EXPECT_TRUE(stored_commit(*store, second.first).parents.empty());
  EXPECT_EQ(*run(store->get_ref("refs/heads/again")), std::optional(second.first));
}

TEST(QueryHarness, MultiDocTreeHoldsBothFilesInPathOrder) {
  const auto store = std::make_shared<MemoryStore>();
  const tests::QueryTester tester(TestStore::of(store));
  run(tester.commit_multi_doc_tree("multi"));
  const auto head = run(store->get_ref("refs/heads/multi"));
  ASSERT_TRUE(head && *head);
  const auto commit = stored_commit(*store, **head);
  EXPECT_EQ(commit.message, "multi-doc multi");
  // The memory store is passed twice because it serves as both the object half and the ref half.
  const auto resolved = run(query::resolve_to_tree(*store, *store, "multi"));
  ASSERT_TRUE(resolved);
  const auto& entries = resolved->second.entries;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].path, "a.xml");
  EXPECT_EQ(entries[1].path, "b.xml");
  // One flat list comes back for the whole tree, with no mark of which file a text came from.
  const auto texts = run(query::query(*store, "multi", "//ns:item", QueryMode::Text, {{"ns", "urn:test"}}));
  ASSERT_TRUE(texts);
  EXPECT_EQ(*texts, (QueryResult{QueryResult::Text{{"alpha", "beta", "gamma"}}}));
  const auto items = run(query::query(*store, "multi", "//ns:item", QueryMode::Xml, {{"ns", "urn:test"}}));
  ASSERT_TRUE(items);
  const auto& fragments = std::get<QueryResult::Xml>(items->value).fragments;
  ASSERT_EQ(fragments.size(), 3u);
  // Matches from the attribute to the text only, so the check does not depend on the name or
  // namespace declarations in front.
  EXPECT_NE(fragments[0].find(R"(id="1">alpha<)"), std::string::npos) << fragments[0];
  EXPECT_NE(fragments[1].find(R"(id="2">beta<)"), std::string::npos) << fragments[1];
  EXPECT_NE(fragments[2].find(R"(id="3">gamma<)"), std::string::npos) << fragments[2];
}

TEST(QueryHarness, AFailedRefWriteEndsTheTestAfterEverythingElseIsStored) {
  const auto store = std::make_shared<MemoryStore>();
  // Only the ref half refuses writes; objects and queries go to the real store, so what was
  // written before the failure can be looked up.
  const tests::QueryTester tester(TestStore{store, std::make_shared<korvane_test::ReadOnlyRefs>(store), store});
  // The commit hash depends on its timestamp, and the throw keeps the fixture from returning that
  // hash. The clock read before and after bounds the seconds to try.
  const auto before = timestamp::now();
  try {
    run(tester.commit_test_doc("ro", std::string(tests::FIXTURE), {}));
    FAIL() << "the fixture went on past a failed ref write";
  } catch (const store::tests::CaseFailure& failure) {
    EXPECT_NE(std::string(failure.what()).find("refs are read-only"), std::string::npos) << failure.what();
  }
  const auto after = timestamp::now();

  const ContentHash document = run(tester.import_test_doc());
  const ContentHash tree = tree_id({{"doc.xml", document}});
  EXPECT_TRUE(*run(store->contains(document)));
  EXPECT_TRUE(*run(store->contains(tree)));
  bool commit_stored = false;
  // Rebuilds the commit for each whole second in the range; if the clock went from 100 to 101,
  // both 100 and 101 are tried. One match is enough.
  for (auto second = before.seconds; second <= after.seconds; ++second) {
    const object::CommitObject commit{tree, {}, tests::author(), {second, 0}, "commit on ro"};
    commit_stored = commit_stored || *run(store->contains(*hash::hash_exclusive(commit.to_xml())));
  }
  EXPECT_TRUE(commit_stored);
  EXPECT_EQ(*run(store->get_ref("refs/heads/ro")), std::optional<ContentHash>());

  EXPECT_THROW(run(tester.commit_multi_doc_tree("ro_multi")), store::tests::CaseFailure);
  EXPECT_TRUE(run(store->list_refs(""))->empty());
}

// A factory over fresh memory stores that fails on call `fail_at` (1-based).
StoreFactory failing_on(std::size_t fail_at, std::shared_ptr<std::size_t> calls) {
  // The counter is shared, so it goes on counting when the factory is copied, and the caller can
  // read it afterwards.
  return [=]() -> std::expected<TestStore, std::string> {
    // The count is raised before the comparison, so the first call is 1 and a fail_at of 0 matches
    // no call.
    if (++*calls == fail_at) return std::unexpected("RuntimeError: boom");
    return TestStore::of(std::make_shared<MemoryStore>());
  };
}

TEST(QueryRunner, ReportsEveryTestInRunOrderWithAFreshStoreEach) {
  auto calls = std::make_shared<std::size_t>(0);
  const auto results = tests::run_query_tests(failing_on(0, calls));
  ASSERT_EQ(results.size(), tests::query_tests().size());
  EXPECT_EQ(*calls, results.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i].name, tests::query_tests()[i].name);
    EXPECT_TRUE(results[i].passed) << results[i].name << ": " << results[i].error.value_or("");
    EXPECT_EQ(results[i].error, std::nullopt);
  }
}

TEST(QueryRunner, AFactoryErrorFailsThatTestAndEndsTheRun) {
  // With 1 the run ends at its first test; with 24 there are 23 passes before the failure. The
  // names checked below tie both numbers to the run order, so a test inserted earlier shifts the
  // second.
  for (const std::size_t fail_at : {1u, 24u}) {
    auto calls = std::make_shared<std::size_t>(0);
    const auto results = tests::run_query_tests(failing_on(fail_at, calls));
    ASSERT_EQ(results.size(), fail_at);
    EXPECT_EQ(*calls, fail_at);
    for (std::size_t i = 0; i + 1 < fail_at; ++i) EXPECT_TRUE(results[i].passed) << results[i].name;
    const auto& last = results.back();
    EXPECT_EQ(last.name, fail_at == 1 ? "test_query_count" : "test_resolve_head_not_set");
    EXPECT_FALSE(last.passed);
    EXPECT_EQ(last.error, std::optional<std::string>("factory error: RuntimeError: boom"));
  }
}

TEST(QueryRunner, AStoreWithoutAQueryHalfFailsTheQueriesWithoutStopping) {
  const StoreFactory factory = []() -> std::expected<TestStore, std::string> {
    const auto store = std::make_shared<MemoryStore>();
    return TestStore{store, store, nullptr};
  };
  const auto results = tests::run_query_tests(factory);
  // Unlike a factory error, a missing query half still yields a result for each test.
  ASSERT_EQ(results.size(), tests::query_tests().size());
  EXPECT_EQ(results[0].error, std::optional<std::string>("the store under test offers no per-document query"));
  // Resolution alone needs no query half.
  for (const auto& result : results) {
    if (result.name == "test_resolve_full_ref_path") {
      EXPECT_TRUE(result.passed) << result.error.value_or("");
    }
  }
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
