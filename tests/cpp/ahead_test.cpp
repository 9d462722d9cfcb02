/*
 * Tests that Ahead runs weighted items on a thread pool ahead of the reader, yet hands results out
 * in order and within its Window. take builds an Ahead whose work reports to a shared Gauge and
 * sleeps, then awaits as many results as asked. The Gauge is atomic because items run on several
 * threads; the tests compare its peaks with the limits.
 */
#include "repo/runtime/ahead.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "repo/runtime/runtime.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace {

using boost::asio::awaitable;
using korvane_repo::ahead::Ahead;
using korvane_repo::ahead::Window;
using korvane_repo::runtime::Runtime;

// Counts the items running at once, and the weight they hold.
struct Gauge {
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::atomic<std::size_t> weight{0};
  std::atomic<std::size_t> most_weight{0};
  std::atomic<int> finished{0};

  void enter(std::size_t w) {
    const int now = ++running;
    // Raises the peak without a lock: a failed exchange reloads seen, and the loop ends once the
    // stored peak is at least now.
    for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {}
    const std::size_t held = weight += w;
    for (std::size_t seen = most_weight; held > seen && !most_weight.compare_exchange_weak(seen, held);) {}
  }
  void leave(std::size_t w) {
    weight -= w;
    --running;
    ++finished;
  }
};

// Item i sleeps longer the earlier it is, so that later items finish first.
awaitable<std::vector<std::string>> take(std::vector<std::size_t> weights, Window window,
                                         std::shared_ptr<Gauge> gauge, std::size_t how_many) {
  const std::size_t count = weights.size();
  auto executor = co_await boost::asio::this_coro::executor;
  // Captures by copy, the gauge through its shared_ptr, since items can still be running after
  // this coroutine has returned.
  auto work = [gauge, weights, count](std::size_t i) {
    gauge->enter(weights[i]);
    // With 10 items, item 0 sleeps 20 ms and item 9 only 2 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * (count - i)));
    gauge->leave(weights[i]);
    return "item " + std::to_string(i);
  };
  Ahead<std::string> ahead(executor, weights, work, window);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < how_many; ++i) out.push_back(co_await ahead.next());
  co_return out;
}

TEST(Ahead, HandsOutItemsInOrderWithinItsWindow) {
  struct Case {
    std::vector<std::size_t> weights;
    Window window;
    int most_running;          // at most
    std::size_t most_weight;   // at most
  };
  // In the third case the limits of 2 and 51 allow a light item beside a heavy one, but not both
  // heavy ones (100).
  const std::vector<Case> cases = {
      {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {.items = 3, .weight = 100}, 3, 3},
      {{5, 5, 5, 5, 5, 5}, {.items = 8, .weight = 10}, 2, 10},
      // An item heavier than the budget still runs, alone.
      {{50, 1, 50, 1}, {.items = 4, .weight = 10}, 2, 51},
      {{}, {}, 0, 0},
  };
  // Four threads exceed the three items the first window admits, so the window, not the pool, sets
  // the limit.
  Runtime runtime(4);
  for (const auto& c : cases) {
    auto gauge = std::make_shared<Gauge>();
    const auto out = runtime.block_on(take(c.weights, c.window, gauge, c.weights.size()));
    ASSERT_EQ(out.size(), c.weights.size());
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], "item " + std::to_string(i));
    EXPECT_LE(gauge->most.load(), c.most_running);
    EXPECT_LE(gauge->most_weight.load(), c.most_weight);
  }
}

TEST(Ahead, ItemsNotTakenStillFinishAfterItGoes) {
  auto gauge = std::make_shared<Gauge>();
  {
    Runtime runtime(4);
    const auto out = runtime.block_on(take({1, 1, 1, 1, 1, 1}, {.items = 4, .weight = 100}, gauge, 2));
    EXPECT_EQ(out, (std::vector<std::string>{"item 0", "item 1"}));
  }  // the pool joins here
  // How many untaken items had started depends on timing, so a range is accepted; none may still
  // run after the join.
  EXPECT_GE(gauge->finished.load(), 2);
  EXPECT_LE(gauge->finished.load(), 6);
  EXPECT_EQ(gauge->running.load(), 0);
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
