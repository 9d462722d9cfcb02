#include "python/gil.hpp"

#include <chrono>
#include <mutex>
#include <thread>

#include "repo/runtime/stop.hpp"

namespace korvane_py::gil {

namespace py = pybind11;

namespace {

using Clock = std::chrono::steady_clock;

// How long the exit hook waits while work is inside a call into Python, which
// may never return (a Python store method that blocks for good).
constexpr auto kPythonGrace = std::chrono::seconds(2);

enum class Stage { Running, Closing, Past };  // before, during, after the exit hook

// Guards everything below but `held` and `finalising`.
std::mutex registry;
Stage stage = Stage::Running;
// Work under way: threads inside a blocking call or calling Python from C++,
// and operations running on worker threads.
int busy = 0;
// Of those, threads inside a call into Python.
int in_python = 0;
// What this thread adds to `busy`.
thread_local int held = 0;
// This thread ran the exit hook: it finalises the interpreter.
thread_local bool finalising = false;

// Counts one piece of this thread's work, unless the exit has reached `stop`
// and this is a stray thread; then nothing is counted and it returns false.
bool enter(Stage stop, bool python = false) {
  std::lock_guard lock(registry);
  if (!finalising && stage >= stop) return false;
  ++busy;
  ++held;
  if (python) ++in_python;
  return true;
}

void leave(bool python = false) {
  std::lock_guard lock(registry);
  --busy;
  --held;
  if (python) --in_python;
}

bool is_stray(Stage reached) {
  std::lock_guard lock(registry);
  return !finalising && stage >= reached;
}

// Gives up what this thread counts and waits for the end of the process.
[[noreturn]] void park() {
  fork::abandon();
  {
    std::lock_guard lock(registry);
    busy -= held;
  }
  held = 0;
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// Waits until no work is under way (work inside Python gets kPythonGrace),
// then marks the hook as past, in the same step.
void wait_for_work() {
  auto python_since = Clock::now();
  for (;;) {
    {
      std::lock_guard lock(registry);
      if (in_python == 0) python_since = Clock::now();
      if (busy == 0 || Clock::now() - python_since > kPythonGrace) {
        stage = Stage::Past;
        return;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void on_exit() {
  {
    std::lock_guard lock(registry);
    stage = Stage::Closing;
  }
  korvane_repo::stop::request();
  {
    py::gil_scoped_release let_through;
    wait_for_work();
  }
  finalising = true;
  korvane_repo::stop::exempt_this_thread();
}

// Whether this thread holds the interpreter lock. Late in finalisation
// PyGILState_Check answers yes to every thread, so the interpreter must
// still be initialised too.
bool holds_lock() { return Py_IsInitialized() && PyGILState_Check(); }

}  // namespace

Acquire::Acquire() {
  if (!holds_lock()) {
    if (!enter(Stage::Past, true)) park();
    counted_ = true;
    outside_.emplace();
  }
  gil_.emplace();
}

Acquire::~Acquire() {
  gil_.reset();
  outside_.reset();
  if (counted_) leave(true);
}

Release::Release() {
  gil_.emplace();
  if (!enter(Stage::Closing)) park();
  inside_.emplace();
}

Release::~Release() {
  inside_.reset();
  if (is_stray(Stage::Closing)) park();
  gil_.reset();
  leave();
}

Working::Working() {
  if (!enter(Stage::Past)) park();
  inside_.emplace();
}

void Working::finish() {
  if (!counted_) return;
  inside_.reset();
  leave();
  counted_ = false;
}

void register_exit_hook() {
  {
    std::lock_guard lock(registry);
    stage = Stage::Running;
  }
  py::module_::import("atexit").attr("register")(py::cpp_function(&on_exit));
}

void before_fork() { registry.lock(); }

void after_fork_in_parent() { registry.unlock(); }

void after_fork_in_child() {
  busy = held;
  in_python = 0;
  registry.unlock();
}

}  // namespace korvane_py::gil
