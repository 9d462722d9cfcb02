// Taking the interpreter lock from C++ code, safely while the interpreter exits.
//
// At exit the module's hook asks every operation to stop (korvane_repo::stop)
// and waits, the lock released, until the work under way has reached its next
// safe point and ended or parked; only then do the interpreter and the
// libraries tear themselves down. Work inside a call into Python may never
// come back, so that alone is waited for only briefly. Once the hook has
// returned, CPython ends any other thread that takes the lock by unwinding it,
// which aborts the process if it crosses our frames: from then on such a
// thread stays parked until the process is gone. A thread coming back from a
// blocking call during exit parks at once, so it never runs Python again.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>

namespace korvane_py::gil {

// Holds the interpreter lock for its scope, from any thread; parks the thread
// for good instead once the interpreter is past its exit hook.
class Acquire {
 public:
  Acquire();
  ~Acquire();
  Acquire(const Acquire&) = delete;
  Acquire& operator=(const Acquire&) = delete;

 private:
  bool counted_ = false;
  std::optional<pybind11::gil_scoped_acquire> gil_;
};

// Releases the lock for its scope, counted as work under way; parks the thread
// instead of taking the lock back when the interpreter is exiting meanwhile.
// Lock held on entry.
class Release {
 public:
  Release();
  ~Release();
  Release(const Release&) = delete;
  Release& operator=(const Release&) = delete;

 private:
  std::optional<pybind11::gil_scoped_release> gil_;
};

// Counts one operation under way on a worker thread, from its start until
// finish() (or its end); parks the thread instead once the interpreter is
// past its exit hook.
class Working {
 public:
  Working();
  ~Working() { finish(); }
  Working(const Working&) = delete;
  Working& operator=(const Working&) = delete;
  void finish();

 private:
  bool counted_ = true;
};

// Registers the exit hook with `atexit`. Lock held.
void register_exit_hook();

// In a forked child: the threads counted by the parent are gone.
void forget_other_threads();

}  // namespace korvane_py::gil
