// The asyncio bridge: an operation runs on a worker thread of its own and
// settles a future of the caller's running event loop.
#pragma once

#include <pybind11/pybind11.h>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "python/errors.hpp"
#include "python/gil.hpp"
#include "python/repo/workers.hpp"
#include "repo/model/error.hpp"
#include "repo/runtime/runtime.hpp"

namespace korvane_py::repo::bridge {

namespace py = pybind11;

// The loop and future of one call. The references are dropped with the
// interpreter lock held, once the future is settled.
struct Target {
  py::object loop;
  py::object future;
  std::shared_ptr<std::atomic<bool>> cancelled;
};

// What settles a future: a value or an exception instance.
struct Outcome {
  py::object value;
  bool is_error = false;
};

// The running loop of this thread (asyncio's RuntimeError without one), a new
// future on it, and a flag its cancellation sets. Lock held.
std::shared_ptr<Target> prepare();

// From any thread: takes the lock, and unless the future was cancelled (or
// already settled), schedules on the loop's thread a step that settles it with
// `outcome()`.
void settle(Target& target, const std::function<Outcome()>& outcome);

// The exception of an operation that failed without an error value (or, with
// no failure, never finished).
Outcome internal_fault(std::exception_ptr failure);

namespace detail {

// Runs `op` on the calling thread until it ends, or until it suspends once
// `cancelled` is set: it is then dropped where it waits, and nothing returns.
// An exception escaping it lands in `failure`.
template <typename T>
std::optional<T> drive(boost::asio::awaitable<T> op, const std::atomic<bool>& cancelled, std::exception_ptr& failure) {
  boost::asio::io_context context;
  std::optional<T> out;
  bool done = false;
  boost::asio::co_spawn(context, korvane_repo::runtime::detail::store_into(std::move(op), out),
                        [&](std::exception_ptr e) {
                          failure = std::move(e);
                          done = true;
                        });
  while (!done && context.run_one() != 0) {
    if (!done && cancelled.load()) break;
  }
  return out;
}

template <typename T, typename Convert>
void run(boost::asio::awaitable<korvane_repo::error::Result<T>> op, const std::shared_ptr<Target>& target,
         Convert convert) {
  gil::Working work;
  std::exception_ptr failure;
  std::optional<korvane_repo::error::Result<T>> result = drive(std::move(op), *target->cancelled, failure);
  work.finish();
  settle(*target, [&]() -> Outcome {
    if (!result) return internal_fault(failure);
    if (!*result) return {errors::repo_err(result->error()).instance(), true};
    if constexpr (std::is_void_v<T>) {
      return {convert(), false};
    } else {
      return {convert(std::move(**result)), false};
    }
  });
}

}  // namespace detail

// Starts `op` at once on a worker thread of its own and returns the future,
// which yields `convert(value)` or raises RepoError. Lock held.
template <typename T, typename Convert>
py::object start(boost::asio::awaitable<korvane_repo::error::Result<T>> op, Convert convert) {
  std::shared_ptr<Target> target = prepare();
  py::object future = target->future;
  workers::submit([op = std::move(op), target, convert]() mutable { detail::run(std::move(op), target, convert); });
  return future;
}

}  // namespace korvane_py::repo::bridge
