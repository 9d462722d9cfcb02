/*
 * Carries an operation's outcome from its worker thread to an asyncio future. prepare makes the
 * future on the loop's thread; settle builds the outcome on the worker and posts settle_future to
 * the loop, because asyncio futures are not thread-safe.
 */
#include "python/repo/bridge.hpp"

namespace korvane_py::repo::bridge {

namespace {

// Runs on the loop's thread: a future cancelled meanwhile stays as it is.
void settle_future(py::object future, py::object value, bool is_error) {
  // Needed besides the flag test in settle: the future can be cancelled after that test, and
  // setting a cancelled future raises InvalidStateError.
  if (future.attr("cancelled")().cast<bool>()) return;
  future.attr(is_error ? "set_exception" : "set_result")(value);
}

// Released on purpose and never freed: a static owning object would be destroyed after the
// interpreter is gone.
py::handle settle_step() {
  static const py::handle step = py::cpp_function(&settle_future).release();
  return step;
}

}  // namespace

std::shared_ptr<Target> prepare() {
  py::object loop = py::module_::import("asyncio").attr("get_running_loop")();
  py::object future = loop.attr("create_future")();
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  // Captures only the flag; holding the Target would close a reference cycle through the future.
  future.attr("add_done_callback")(py::cpp_function([cancelled](py::object done) {
    if (done.attr("cancelled")().cast<bool>()) cancelled->store(true);
  }));
  settle_step();
  return std::make_shared<Target>(Target{std::move(loop), std::move(future), std::move(cancelled)});
}

void settle(Target& target, const std::function<Outcome()>& outcome) {
  gil::Acquire gil;
  if (!target.loop) return;
  try {
    if (!target.cancelled->load()) {
      Outcome settled = outcome();
      target.loop.attr("call_soon_threadsafe")(settle_step(), target.future, settled.value, settled.is_error);
    }
  } catch (py::error_already_set&) {
    // The loop is closed: nobody waits for this future any more.
  }
  // An empty loop marks the target as settled, so a second call returns at once, and the last
  // owner may drop the Target without the lock.
  target.loop = py::object();
  target.future = py::object();
}

// Rethrows only to read the message; something that is no std::exception keeps the text "unknown
// failure".
Outcome internal_fault(std::exception_ptr failure) {
  std::string what = failure ? "unknown failure" : "the operation never finished";
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  return {py::reinterpret_borrow<py::object>(PyExc_RuntimeError)(py::str("operation failed: " + what)), true};
}

}  // namespace korvane_py::repo::bridge
