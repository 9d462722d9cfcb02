#include "python/gil.hpp"

#include <atomic>
#include <chrono>
#include <thread>

namespace korvane_py::gil {

namespace py = pybind11;

namespace {

// How long the exit hook waits for work under way: long enough for a store
// call or an operation to end, short enough not to hold up an exit when a
// Python store method never returns.
constexpr auto kGrace = std::chrono::seconds(2);

std::atomic<bool> closing{false};
std::atomic<std::thread::id> closer{};
// Work under way: threads using or awaiting the lock, or inside a blocking
// call, and operations running on a runtime.
std::atomic<int> busy{0};
// What this thread adds to `busy`.
thread_local int held = 0;

bool must_stay() { return closing.load() && std::this_thread::get_id() != closer.load(); }

// Gives up what this thread counts and waits for the end of the process.
[[noreturn]] void park() {
  busy.fetch_sub(held);
  held = 0;
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void enter() {
  busy.fetch_add(1);
  ++held;
  if (must_stay()) park();
}

void leave() {
  --held;
  busy.fetch_sub(1);
}

void on_exit() {
  closer.store(std::this_thread::get_id());
  closing.store(true);
  py::gil_scoped_release let_through;
  const auto until = std::chrono::steady_clock::now() + kGrace;
  while (busy.load() != 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

Acquire::Acquire() {
  if (!PyGILState_Check()) {
    enter();
    counted_ = true;
  }
  gil_.emplace();
}

Acquire::~Acquire() {
  gil_.reset();
  if (counted_) leave();
}

Release::Release() {
  gil_.emplace();
  enter();
}

Release::~Release() {
  if (must_stay()) park();
  gil_.reset();
  leave();
}

Working::Working() {
  busy.fetch_add(1);
  if (must_stay()) {
    busy.fetch_sub(1);
    counted_ = false;
    park();
  }
}

void Working::finish() {
  if (counted_) busy.fetch_sub(1);
  counted_ = false;
}

void register_exit_hook() {
  closing.store(false);
  py::module_::import("atexit").attr("register")(py::cpp_function(&on_exit));
}

}  // namespace korvane_py::gil
