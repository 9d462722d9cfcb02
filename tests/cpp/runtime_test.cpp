#include "repo/runtime.hpp"

#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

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
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
  co_return Named(std::move(name));
}

awaitable<int> fail() {
  throw std::runtime_error("boom");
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

}  // namespace
