// Refs written by a transfer that runs while the working copy is checked:
// they move only once the check passed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "cli/repo/ref_gate.hpp"
#include "repo/runtime/runtime.hpp"
#include "repo/store/memory/memory.hpp"
#include "support/store_contract.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace {

using boost::asio::awaitable;
using korvane::repo::GatedRefStore;
using korvane::repo::RefGate;
using korvane::repo::run_while_checking;
using korvane_repo::store::memory::MemoryStore;
using korvane_test::h;
using Refs = std::vector<std::pair<std::string, korvane_xml::hash::ContentHash>>;
using namespace boost::asio::experimental::awaitable_operators;

// Sorted by name and then hash, so two snapshots compare equal whatever order the store lists its
// refs in. Expected lists must therefore be written in that order too, with "HEAD" before
// "refs/..." because capitals sort first. A failed listing throws from value().
Refs all_refs(const MemoryStore& store) {
  auto refs = korvane_repo::runtime::block_on(store.list_refs("")).value();
  std::ranges::sort(refs);
  return refs;
}

// Creates, moves (two at once) and deletes refs through `gate`, having said
// that it is about to; how many writes went through.
awaitable<korvane::cli::Result<int>> write_refs(MemoryStore store, RefGate& gate, std::atomic<bool>& writing) {
  // The store comes in by value, yet the test looks for these writes in its own object: copies of
  // a MemoryStore share their contents.
  const GatedRefStore refs(store, gate);
  // Set before the first write, because the check waits for this flag while the writes wait for
  // the check. Set after a write, it would leave both sides waiting for each other.
  writing = true;
  // Both writes start together and the line resumes when both are done, so more than one write is
  // pending at the gate. The nullopt means that refs/heads/new must not exist yet.
  auto [moved, created] = co_await (refs.cas_ref("refs/heads/main", h("A"), h("B")) &&
                                    refs.cas_ref("refs/heads/new", std::nullopt, h("B")));
  auto deleted = co_await refs.delete_ref("refs/heads/old");
  auto set = co_await refs.set_ref("HEAD", h("B"));
  // Tests whether a call ended in an error, not the bool that a cas yields; whether the refs
  // really moved is seen from the store afterwards.
  if (!moved || !created || !deleted || !set) co_return std::unexpected(korvane::cli::Error("a write was refused"));
  co_return 4;
}

TEST(RefGate, RefsMoveOnlyOnceTheCheckBesideThemPassed) {
  for (const bool passes : {true, false}) {
    SCOPED_TRACE(passes ? "check passes" : "check fails");
    MemoryStore store;
    korvane_repo::runtime::block_on(store.set_ref("refs/heads/main", h("A"))).value();
    korvane_repo::runtime::block_on(store.set_ref("refs/heads/old", h("A"))).value();
    korvane_repo::runtime::block_on(store.set_ref("HEAD", h("A"))).value();
    // Compared twice: while the check is running, and again at the end when the check failed.
    const Refs before = all_refs(store);
    std::atomic<bool> writing = false;
    bool unmoved_while_checking = false;
    // The transfer and the check must progress side by side, since the check sleeps in its own
    // loop until the transfer has set the flag.
    auto result = run_while_checking<int>([&](RefGate& gate) { return write_refs(store, gate, writing); },
                                          [&]() -> korvane::cli::Result<void> {
                                            while (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                            // The writes are under way: none may land yet.
                                            std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                            // Has to be read inside the check, while its outcome
                                            // is still open; after the return the writes may land.
                                            unmoved_while_checking = all_refs(store) == before;
                                            if (passes) return {};
                                            return std::unexpected(korvane::cli::Error("local edits"));
                                          });
    EXPECT_TRUE(unmoved_while_checking);
    if (passes) {
      ASSERT_TRUE(result) << result.error().display();
      EXPECT_EQ(*result, 4);
      // All four writes show here: HEAD and main went from A to B, new was created and old is
      // gone.
      EXPECT_EQ(all_refs(store), (Refs{{"HEAD", h("B")}, {"refs/heads/main", h("B")}, {"refs/heads/new", h("B")}}));
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().display(), "local edits") << "the check's failure, not the refused writes'";
      EXPECT_EQ(all_refs(store), before);
    }
  }
}

// Reads never wait at the gate; once the check passed every write goes through.
TEST(RefGate, ReadsGoThroughAtOnce) {
  MemoryStore store;
  korvane_repo::runtime::block_on(store.set_ref("refs/heads/main", h("A"))).value();
  std::atomic<bool> read = false;
  auto result = run_while_checking<int>(
      [&](RefGate& gate) -> awaitable<korvane::cli::Result<int>> {
        const GatedRefStore refs(store, gate);
        auto got = co_await refs.get_ref("refs/heads/main");
        auto listed = co_await refs.list_refs("refs/");
        if (!got || *got != h("A") || !listed || listed->size() != 1)
          co_return std::unexpected(korvane::cli::Error("reads differ"));
        // Set only after both reads have come back with the right data, so reads held at the gate
        // leave the check to run out of time.
        read = true;
        // This write has to wait for the check, which in turn ends only once the flag above is
        // set.
        auto moved = co_await refs.cas_ref("refs/heads/main", h("A"), h("C"));
        co_return moved && *moved ? 1 : 0;
      },
      [&]() -> korvane::cli::Result<void> {
        // Bounded, so that reads that wait fail the test instead of hanging it.
        for (int waited = 0; !read && waited < 10'000; ++waited)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Reached after 10,000 sleeps of 1 ms, so after ten seconds at least.
        if (!read) return std::unexpected(korvane::cli::Error("the reads waited for the check"));
        return {};
      });
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(*result, 1);
  EXPECT_EQ(all_refs(store), (Refs{{"refs/heads/main", h("C")}}));
}

// Held writes are seen by later reads through the holder but reach the store
// only when applied; a ref moved by someone else meanwhile is refused there.
TEST(HeldRefStore, WritesReachTheStoreOnlyWhenAppliedAndNeverOverAMove) {
  using korvane_repo::runtime::block_on;
  MemoryStore store;
  block_on(store.set_ref("refs/heads/main", h("A"))).value();
  block_on(store.set_ref("refs/heads/old", h("A"))).value();
  const korvane::repo::HeldRefStore held(store);
  EXPECT_TRUE(block_on(held.cas_ref("refs/heads/main", h("A"), h("B"))).value());
  // Expects A, but the holder already has B for main, so the swap yields false rather than an
  // error and C is not held.
  EXPECT_FALSE(block_on(held.cas_ref("refs/heads/main", h("A"), h("C"))).value()) << "judged against the held value";
  EXPECT_TRUE(block_on(held.cas_ref("refs/heads/new", std::nullopt, h("B"))).value());
  block_on(held.delete_ref("refs/heads/old")).value();
  EXPECT_EQ(block_on(held.get_ref("refs/heads/main")).value(), h("B"));
  // Counts main and new; old is still in the store but hidden by the held delete.
  EXPECT_EQ(block_on(held.list_refs("refs/heads/")).value().size(), 2u);
  // Two nested optionals: the outer one says that the name has a held write, the inner one carries
  // its value.
  EXPECT_EQ(held.written("refs/heads/main"), std::optional(std::optional(h("B"))));
  EXPECT_EQ(all_refs(store), (Refs{{"refs/heads/main", h("A")}, {"refs/heads/old", h("A")}}));

  // The held write for main was made against A, so with D in the store it no longer fits.
  block_on(store.set_ref("refs/heads/main", h("D"))).value();  // another command moves it meanwhile
  // A refused ref is no failure of apply itself: the call succeeds and returns the refused names
  // with their errors.
  auto refused = block_on(held.apply(store));
  ASSERT_TRUE(refused);
  ASSERT_EQ(refused->size(), 1u);
  EXPECT_EQ((*refused)[0].name, "refs/heads/main");
  EXPECT_EQ((*refused)[0].error.display(), "ref error: ref changed during synchronisation: refs/heads/main");
  // The refusal of main does not hold back the others: new is created and old deleted, while main
  // keeps the D that the other command wrote.
  EXPECT_EQ(all_refs(store), (Refs{{"refs/heads/main", h("D")}, {"refs/heads/new", h("B")}}));
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
