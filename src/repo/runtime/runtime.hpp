// Running asynchronous operations from plain threads: the one bridge that every
// synchronous caller (tests, tools, the command line) uses.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <future>
#include <optional>
#include <thread>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

namespace korvane_repo::runtime {

namespace detail {

template <typename T>
boost::asio::awaitable<void> store_into(boost::asio::awaitable<T> task, std::optional<T>& out) {
  out.emplace(co_await std::move(task));
}

template <typename T>
T take(std::optional<T>& out, const std::exception_ptr& failure) {
  if (failure) std::rethrow_exception(failure);
  return std::move(*out);
}

}  // namespace detail

// Runs `task` to completion on a fresh io_context driven by the calling thread
// and returns its value. An exception escaping the task is rethrown here.
template <typename T>
T block_on(boost::asio::awaitable<T> task) {
  boost::asio::io_context context;
  std::optional<T> out;
  std::exception_ptr failure;
  boost::asio::co_spawn(context, detail::store_into(std::move(task), out),
                        [&failure](std::exception_ptr e) { failure = std::move(e); });
  context.run();
  return detail::take(out, failure);
}

inline void block_on(boost::asio::awaitable<void> task) {
  boost::asio::io_context context;
  std::exception_ptr failure;
  boost::asio::co_spawn(context, std::move(task), [&failure](std::exception_ptr e) { failure = std::move(e); });
  context.run();
  if (failure) std::rethrow_exception(failure);
}

class Runtime;

namespace detail {

inline Runtime*& current_slot() {
  thread_local Runtime* current = nullptr;
  return current;
}

}  // namespace detail

// The runtime entered on the calling thread by Runtime::block_on_here, or null
// (also on the pool's own threads).
inline Runtime* current() { return detail::current_slot(); }

// A multi-threaded runtime: a pool of threads on which tasks run and on which a
// plain thread can block. Must not be blocked on from one of its own threads.
class Runtime {
 public:
  explicit Runtime(std::size_t threads = std::max(2u, std::thread::hardware_concurrency()))
      : pool_(threads) {}
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime() { pool_.join(); }

  boost::asio::thread_pool::executor_type executor() { return pool_.get_executor(); }

  // Runs `task` on the pool and waits for its value on the calling thread.
  template <typename T>
  T block_on(boost::asio::awaitable<T> task) {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::optional<T> out;
    std::exception_ptr failure;
    boost::asio::co_spawn(pool_, detail::store_into(std::move(task), out),
                          [&](std::exception_ptr e) {
                            failure = std::move(e);
                            done.set_value();
                          });
    finished.wait();
    return detail::take(out, failure);
  }

  void block_on(boost::asio::awaitable<void> task) {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::exception_ptr failure;
    boost::asio::co_spawn(pool_, std::move(task), [&](std::exception_ptr e) {
      failure = std::move(e);
      done.set_value();
    });
    finished.wait();
    if (failure) std::rethrow_exception(failure);
  }

  // Runs `task` on the calling thread, with this runtime current there
  // (current()) until it ends; the pool stays free for what the task hands it.
  template <typename T>
  T block_on_here(boost::asio::awaitable<T> task) {
    const Entered entered(this);
    return runtime::block_on(std::move(task));
  }

 private:
  // Makes a runtime current on the calling thread for its lifetime, then the previous one again.
  class Entered {
   public:
    explicit Entered(Runtime* runtime) : previous_(std::exchange(detail::current_slot(), runtime)) {}
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;
    ~Entered() { detail::current_slot() = previous_; }

   private:
    Runtime* previous_;
  };

  boost::asio::thread_pool pool_;
};

}  // namespace korvane_repo::runtime
