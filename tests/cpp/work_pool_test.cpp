#include "repo/runtime/work_pool.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "repo/model/hash_table.hpp"
#include "xml/hash.hpp"
#include "xml/sanitizers.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace {

using korvane_repo::HashSet;
using korvane_repo::work::Pool;
using korvane_xml::hash::ContentHash;

TEST(WorkPool, RunsEveryPartOnceForSeveralCallersAtOnce) {
  for (const std::size_t helpers : {0, 1, 3}) {
    Pool pool(helpers);
    EXPECT_EQ(pool.threads(), helpers + 1);
    constexpr std::size_t kParts = 500;
    std::vector<std::vector<std::atomic<int>>> runs(4);
    for (auto& counts : runs) counts = std::vector<std::atomic<int>>(kParts);
    {
      std::vector<std::jthread> callers;
      for (auto& counts : runs)
        callers.emplace_back([&pool, &counts] {
          for (int job = 0; job < 5; ++job) pool.run(kParts, [&counts](std::size_t i) { ++counts[i]; });
          pool.for_each(kParts, [&counts](std::size_t i) { ++counts[i]; });
        });
    }
    for (const auto& counts : runs)
      for (const auto& count : counts) ASSERT_EQ(count.load(), 6) << helpers << " helpers";
  }
}

// A helper that wakes to a job may find its parts taken by the time it joins:
// many short jobs from several callers make that moment common.
TEST(WorkPool, AHelperFindsAJobTakenBeforeItJoinsAndWaitsAgain) {
  Pool pool(3);
  std::atomic<std::size_t> parts_run{0};
  constexpr int kJobs = 20'000;
  {
    std::vector<std::jthread> callers;
    for (int caller = 0; caller < 4; ++caller)
      callers.emplace_back([&] {
        for (int job = 0; job < kJobs; ++job) pool.run(2, [&](std::size_t) { ++parts_run; });
      });
  }
  EXPECT_EQ(parts_run.load(), 4U * kJobs * 2);
}

TEST(WorkPool, ThrowsAPartsFailureOnceEveryPartEnded) {
  Pool pool(3);
  std::atomic<int> ended{0};
  EXPECT_THROW(pool.run(64,
                        [&ended](std::size_t i) {
                          ++ended;
                          if (i % 9 == 4) throw std::runtime_error("part failed");
                        }),
               std::runtime_error);
  EXPECT_EQ(ended.load(), 64);
  // The pool goes on working.
  std::atomic<int> again{0};
  pool.run(10, [&again](std::size_t) { ++again; });
  EXPECT_EQ(again.load(), 10);
}

// Per-thread state of the helpers, whose destructor ends late.
std::atomic<int> helper_states{0};
struct HelperState {
  bool made = false;
  ~HelperState() {
    if (!made) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    --helper_states;
  }
};
thread_local HelperState helper_state;

// What a process does at exit (libraries' cleanup) must not run beside a
// helper still ending: a pool is gone only once its helpers' thread-local
// objects are.
TEST(WorkPool, IsGoneOnlyOnceItsHelpersThreadLocalsAre) {
  const auto caller = std::this_thread::get_id();
  {
    Pool pool(3);
    pool.run(64, [&](std::size_t) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (std::this_thread::get_id() == caller || helper_state.made) return;
      helper_state.made = true;
      ++helper_states;
    });
  }
  EXPECT_EQ(helper_states.load(), 0);
}

// Whether a job of `parts` runs on at least two threads: each part waits (up
// to 10 s) until two threads have entered one.
bool shares_a_job(Pool& pool, std::size_t parts) {
  std::mutex mutex;
  std::condition_variable entered;
  std::set<std::thread::id> threads;
  pool.run(parts, [&](std::size_t) {
    std::unique_lock lock(mutex);
    threads.insert(std::this_thread::get_id());
    entered.notify_all();
    entered.wait_for(lock, std::chrono::seconds(10), [&] { return threads.size() >= 2; });
  });
  return threads.size() >= 2;
}

TEST(WorkPool, AForkedChildStartsHelpersOfItsOwn) {
#ifdef KORVANE_ASAN
  // The sanitizer's allocator lock may be held by a parent's thread at the
  // fork: a thread the child starts then waits on it for ever.
  GTEST_SKIP() << "threads started in a forked child block in the sanitizer's allocator";
#endif
  Pool& shared = Pool::shared();
  if (shared.threads() < 2) GTEST_SKIP() << "one hardware thread";
  // Each fork finds the helpers at another point of their wait for work.
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(shares_a_job(shared, 4));
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      alarm(30);
      std::_Exit(shares_a_job(Pool::shared(), 4) ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child's job did not end (round " << round << ")";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's job ran on one thread";
  }
}

TEST(HashSet, KeepsEachHashOnceTheAllZeroHashIncluded) {
  HashSet set;
  const ContentHash zero;
  EXPECT_FALSE(set.contains(zero));
  std::vector<ContentHash> hashes{zero};
  for (int i = 0; i < 5000; ++i) hashes.push_back(ContentHash::from_canonical("h" + std::to_string(i)));
  for (const auto& h : hashes) EXPECT_TRUE(set.insert(h).second);
  for (const auto& h : hashes) EXPECT_FALSE(set.insert(h).second);
  EXPECT_EQ(set.size(), hashes.size());
  for (const auto& h : hashes) EXPECT_TRUE(set.contains(h));
  EXPECT_FALSE(set.contains(ContentHash::from_canonical("absent")));
  HashSet reserved;
  reserved.reserve(3);
  for (const auto& h : hashes) reserved.insert(h);
  EXPECT_EQ(reserved.size(), hashes.size());
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
