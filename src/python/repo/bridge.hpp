// The asyncio bridge: an operation runs as a task on the bridge's runtime and
// settles a future of the caller's running event loop.
#pragma once

#include <pybind11/pybind11.h>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>

#include <boost/asio/co_spawn.hpp>

#include "python/errors.hpp"
#include "python/gil.hpp"
#include "python/repo/inner.hpp"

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

// The exception of an operation that failed without an error value.
Outcome internal_fault(std::exception_ptr failure);

namespace detail {

template <typename T, typename Convert>
boost::asio::awaitable<void> run(boost::asio::awaitable<korvane_repo::error::Result<T>> op,
                                 std::shared_ptr<Target> target, Convert convert) {
  gil::Working work;
  korvane_repo::error::Result<T> result = co_await std::move(op);
  work.finish();
  settle(*target, [&]() -> Outcome {
    if (!result) return {errors::repo_err(result.error()).instance(), true};
    if constexpr (std::is_void_v<T>) {
      return {convert(), false};
    } else {
      return {convert(std::move(*result)), false};
    }
  });
}

}  // namespace detail

// Starts `op` at once on the bridge's runtime and returns the future, which
// yields `convert(value)` or raises RepoError. Lock held.
template <typename T, typename Convert>
py::object start(boost::asio::awaitable<korvane_repo::error::Result<T>> op, Convert convert) {
  std::shared_ptr<Target> target = prepare();
  py::object future = target->future;
  boost::asio::co_spawn(inner::bridge_runtime().executor(), detail::run(std::move(op), target, convert),
                        [target](std::exception_ptr failure) {
                          if (failure) settle(*target, [&] { return internal_fault(failure); });
                        });
  return future;
}

}  // namespace korvane_py::repo::bridge
