/*
 * Implements the gate with two counters, inside and forks, and a per-thread depth that keeps
 * nested entries from counting a thread twice. prepare closes the gate and returns once no other
 * thread is inside. in_parent or in_child then opens it again.
 */
#include "python/fork.hpp"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include "python/gil.hpp"
#include "python/repo/workers.hpp"
#include "repo/runtime/stop.hpp"

namespace korvane_py::fork {

namespace {

std::atomic<int> inside{0};  // threads inside the gate
std::atomic<int> forks{0};   // forks waiting at the gate or under way
thread_local int depth = 0;  // how often this thread entered

void admit() {
  for (;;) {
    // Counted before forks is read, so that of admit and prepare at least one sees the other. Were
    // forks read first, a fork could start between the read and the count.
    inside.fetch_add(1);
    const int waiting = forks.load();
    if (waiting == 0) return;
    inside.fetch_sub(1);
    forks.wait(waiting);
  }
}

void prepare() {
  forks.fetch_add(1);
  // A thread that forks from inside the gate must not wait for itself.
  const int own = depth > 0 ? 1 : 0;
  while (inside.load() > own) std::this_thread::sleep_for(std::chrono::microseconds(50));
  gil::before_fork();
}

void in_parent() {
  gil::after_fork_in_parent();
  forks.fetch_sub(1);
  forks.notify_all();
}

void in_child() {
  korvane_repo::stop::clear();
  gil::after_fork_in_child();
  repo::workers::forget();
  inside.store(depth > 0 ? 1 : 0);
  forks.store(0);
}

}  // namespace

Inside::Inside() {
  if (depth++ == 0) admit();
}

Inside::~Inside() {
  if (--depth == 0) inside.fetch_sub(1);
}

Outside::Outside() : depth_(std::exchange(depth, 0)) {
  if (depth_ > 0) inside.fetch_sub(1);
}

Outside::~Outside() {
  if (depth_ > 0) admit();
  depth = depth_;
}

void abandon() {
  if (depth > 0) inside.fetch_sub(1);
  depth = 0;
}

void register_handler() {
  static std::once_flag once;
  std::call_once(once, [] { pthread_atfork(&prepare, &in_parent, &in_child); });
}

}  // namespace korvane_py::fork
