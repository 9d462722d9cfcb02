// A request to stop ends import, export, queries and conformance runs at their
// next object or store call, with the stop error; withdrawn, everything works
// again.
#include "repo/runtime/stop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "repo/repo.hpp"
#include "repo/runtime/runtime.hpp"
#include "repo/store/conformance/suites.hpp"
#include "repo/store/memory/memory.hpp"
#include "support/forwarding_store.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace {

using korvane_repo::runtime::block_on;
using korvane_repo::store::memory::MemoryStore;
using korvane_repo::store::tests::TestStore;
using Repo = korvane_repo::repo::Repo<MemoryStore>;
namespace stop = korvane_repo::stop;
namespace tests = korvane_repo::store::tests;

// The same stop error in two renderings: display() text, which repository errors and property
// reports are compared with, and the debug form, which the conformance suite embeds in its own
// failure message.
const std::string kStopped = "storage error: stopped: the process is exiting";
const std::string kStoppedDebug = "Storage(\"stopped: the process is exiting\")";
const korvane_repo::object::Author kAuthor{"A", "a@example.org"};

class Stop : public testing::Test {
 protected:
  // The stop request outlives the fixture object, so it is withdrawn here. GoogleTest runs
  // TearDown even after a failed ASSERT has left the test body early, so a request can't leak into
  // the next test in the process.
  void TearDown() override { stop::clear(); }

  // A repository whose HEAD holds one document; returns the document's hash.
  korvane_xml::hash::ContentHash committed_document() {
    // Every step here goes through the repository, so this has to run before stop::request().
    auto document = block_on(repo_.import_xml("<r><a>1</a><a>2</a></r>"));
    EXPECT_TRUE(document);
    auto tree = block_on(repo_.build_tree({{"d.xml", *document}}));
    EXPECT_TRUE(tree);
    EXPECT_TRUE(block_on(repo_.commit("main", *tree, kAuthor, "m")));
    return *document;
  }

  Repo repo_{MemoryStore()};
};

TEST_F(Stop, OperationsEndWithTheStopErrorAndWorkOnceWithdrawn) {
  const auto document = committed_document();
  stop::request();
  auto imported = block_on(repo_.import_xml("<r><b/></r>"));
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error().display(), kStopped);
  auto exported = block_on(repo_.export_xml(document));
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error().display(), kStopped);
  auto counted = block_on(repo_.query("HEAD", "//a", korvane_xml::query::QueryMode::Count, {}));
  ASSERT_FALSE(counted);
  EXPECT_EQ(counted.error().display(), kStopped);

  // The same three calls on the same repository now succeed, so the stop left no lasting state in
  // it.
  stop::clear();
  EXPECT_TRUE(block_on(repo_.import_xml("<r><b/></r>")));
  EXPECT_TRUE(block_on(repo_.export_xml(document)));
  EXPECT_TRUE(block_on(repo_.query("HEAD", "//a", korvane_xml::query::QueryMode::Count, {})));
}

TEST_F(Stop, ConformanceRunsEndBeforeTheirNextTestOrCase) {
  int stores = 0;
  // Counts the stores handed out; a final zero shows that no test or case got as far as opening
  // one.
  const tests::StoreFactory factory = [&stores] {
    ++stores;
    return TestStore::of(std::make_shared<MemoryStore>());
  };
  stop::request();
  // A stopped deterministic run reports nothing for tests it never began, whereas the property run
  // below still returns reports, marked Aborted with the stop error as the reason.
  EXPECT_TRUE(tests::run_deterministic_tests(factory).empty());
  korvane_repo::store::proptest::Config config;
  config.cases = 4;
  for (const auto& property : tests::run_property_tests(factory, config)) {
    EXPECT_EQ(property.report.status, korvane_repo::store::proptest::Status::Aborted) << property.name;
    EXPECT_EQ(property.report.reason, kStopped) << property.name;
  }
  EXPECT_EQ(stores, 0);
}

// A memory store that asks for a stop at its hundredth get and counts the gets after it.
class StopsAtAHundredthGet final : public korvane_test::ForwardingStore {
 public:
  korvane_test::Task<std::optional<korvane_repo::object::Object>> get(korvane_xml::hash::ContentHash hash) const override {
    // The hundredth get raises the request but is still forwarded, since 100 > 100 is false; a
    // 101st on the same store would be counted as late.
    if (++gets_ == 100) stop::request();
    if (gets_ > 100) ++late_gets;
    return inner_.get(hash);
  }
  // Static because the factory gives the test no handle on the store it creates.
  static inline std::atomic<int> late_gets = 0;

 private:
  // Per instance, so each new store counts from zero; mutable because get is const.
  mutable std::atomic<int> gets_ = 0;
};

TEST_F(Stop, AConformanceTestOfACppStoreEndsAtItsNextStoreCall) {
  const tests::StoreFactory factory = [] { return TestStore::of(std::make_shared<StopsAtAHundredthGet>()); };
  const auto results = tests::run_deterministic_tests(factory);
  ASSERT_FALSE(results.empty());
  // The first test with a hundred gets reads 4,096 objects back.
  EXPECT_EQ(results.back().name, "test_volume_roundtrip");
  // The interrupted test is the last entry because the run ends there, and it fails with the stop
  // error.
  EXPECT_EQ(results.back().error, "store operation returned an error: " + kStoppedDebug);
  EXPECT_EQ(StopsAtAHundredthGet::late_gets, 0);
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
