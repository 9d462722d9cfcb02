#include "repo/work_pool.hpp"

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "repo/hash_set.hpp"
#include "xml/hash.hpp"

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

TEST(HashSet, KeepsEachHashOnceTheAllZeroHashIncluded) {
  HashSet set;
  const ContentHash zero;
  EXPECT_FALSE(set.contains(zero));
  std::vector<ContentHash> hashes{zero};
  for (int i = 0; i < 5000; ++i) hashes.push_back(ContentHash::from_canonical("h" + std::to_string(i)));
  for (const auto& h : hashes) EXPECT_TRUE(set.insert(h));
  for (const auto& h : hashes) EXPECT_FALSE(set.insert(h));
  EXPECT_EQ(set.size(), hashes.size());
  for (const auto& h : hashes) EXPECT_TRUE(set.contains(h));
  EXPECT_FALSE(set.contains(ContentHash::from_canonical("absent")));
  HashSet reserved(3);
  for (const auto& h : hashes) reserved.insert(h);
  EXPECT_EQ(reserved.size(), hashes.size());
}

}  // namespace
