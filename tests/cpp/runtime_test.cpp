/*
 * Checks that a coroutine's result or exception reaches the thread that blocks on it, by three
 * routes: the free block_on, a Runtime's block_on, whose tasks run on a pool thread, and
 * block_on_here, which stays on the calling thread and makes that runtime current meanwhile.
 * suspend_then and fail supply the two outcomes for these routes.
 */
#include "repo/runtime/runtime.hpp"

#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

namespace {
namespace KORVANE_TEST_FILE {

namespace {

using boost::asio::awaitable;
using korvane_repo::runtime::block_on;
using korvane_repo::runtime::Runtime;

// A value that is not default-constructible, returned after a suspension.
struct Named {
  explicit Named(std::string n) : name(std::move(n)) {}
  std::string name;
};

awaitable<Named> suspend_then(std::string name) {
  // Posting to the coroutine's own executor forces a real suspension, so the value is produced on
  // resumption and not in the first step.
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
  co_return Named(std::move(name));
}

awaitable<int> fail() {
  throw std::runtime_error("boom");
  // Not reached, but co_return is what makes this function a coroutine. Without it the throw would
  // leave the call itself, before block_on had an awaitable to run.
  co_return 0;
}

TEST(Runtime, BlockOnReturnsTheValueOrRethrows) {
  EXPECT_EQ(block_on(suspend_then("fresh")).name, "fresh");
  EXPECT_THROW(block_on(fail()), std::runtime_error);

  Runtime runtime(2);
  EXPECT_EQ(runtime.block_on(suspend_then("pool")).name, "pool");
  EXPECT_THROW(runtime.block_on(fail()), std::runtime_error);
}

TEST(Runtime, PoolRunsTasksOffTheCallingThread) {
  Runtime runtime(2);
  const auto caller = std::this_thread::get_id();
  const auto ran_on = runtime.block_on([]() -> awaitable<std::thread::id> { co_return std::this_thread::get_id(); }());
  EXPECT_NE(ran_on, caller);
}

TEST(Runtime, BlockOnHereRunsOnTheCallingThreadWithTheRuntimeCurrent) {
  using korvane_repo::runtime::current;
  Runtime outer(2);
  Runtime inner(2);
  const auto caller = std::this_thread::get_id();
  EXPECT_EQ(current(), nullptr);
  outer.block_on_here([&]() -> awaitable<void> {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    EXPECT_EQ(current(), &outer);
    // Nested entries restore the one they replaced; the pool's threads have none.
    EXPECT_EQ(inner.block_on_here(suspend_then("nested")).name, "nested");
    EXPECT_EQ(current(), &outer);
    EXPECT_EQ(outer.block_on([]() -> awaitable<Runtime*> { co_return current(); }()), nullptr);
    co_return;
  }());
  EXPECT_EQ(current(), nullptr);
  // Leaving by exception must restore the current runtime too, which the next check confirms.
  EXPECT_THROW(outer.block_on_here(fail()), std::runtime_error);
  EXPECT_EQ(current(), nullptr);
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
