#include "python/gil.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include "repo/stop.hpp"

namespace korvane_py::gil {

namespace py = pybind11;

namespace {

using Clock = std::chrono::steady_clock;

// How long the exit hook waits while work is inside a call into Python, which
// may never return (a Python store method that blocks for good).
constexpr auto kPythonGrace = std::chrono::seconds(2);

std::atomic<bool> closing{false};  // the exit hook has begun
std::atomic<bool> past_hook{false};  // the exit hook has returned
// Work under way: threads inside a blocking call or calling Python from C++,
// and operations running on worker threads.
std::atomic<int> busy{0};
// Of those, threads inside a call into Python.
std::atomic<int> in_python{0};
// What this thread adds to `busy`.
thread_local int held = 0;

// Gives up what this thread counts and waits for the end of the process.
[[noreturn]] void park() {
  busy.fetch_sub(held);
  held = 0;
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void enter() {
  busy.fetch_add(1);
  ++held;
}

void leave() {
  --held;
  busy.fetch_sub(1);
}

// Waits until no work is under way; work inside Python gets kPythonGrace.
void wait_for_work() {
  auto python_since = Clock::now();
  while (busy.load() != 0) {
    if (in_python.load() == 0) {
      python_since = Clock::now();
    } else if (Clock::now() - python_since > kPythonGrace) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void on_exit() {
  closing.store(true);
  korvane_repo::stop::request();
  {
    py::gil_scoped_release let_through;
    wait_for_work();
  }
  past_hook.store(true);
}

}  // namespace

Acquire::Acquire() {
  if (!PyGILState_Check()) {
    if (past_hook.load()) park();
    enter();
    in_python.fetch_add(1);
    counted_ = true;
  }
  gil_.emplace();
}

Acquire::~Acquire() {
  gil_.reset();
  if (counted_) {
    in_python.fetch_sub(1);
    leave();
  }
}

Release::Release() {
  gil_.emplace();
  enter();
}

Release::~Release() {
  if (closing.load()) park();
  gil_.reset();
  leave();
}

Working::Working() {
  if (past_hook.load()) park();
  busy.fetch_add(1);
}

void Working::finish() {
  if (counted_) busy.fetch_sub(1);
  counted_ = false;
}

void register_exit_hook() {
  closing.store(false);
  past_hook.store(false);
  py::module_::import("atexit").attr("register")(py::cpp_function(&on_exit));
}

void forget_other_threads() {
  busy.store(held);
  in_python.store(0);
}

}  // namespace korvane_py::gil
