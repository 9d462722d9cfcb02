// Taking the interpreter lock from C++ code, safely while the interpreter exits.
//
// Once finalisation has begun, CPython ends any other thread that waits for the
// lock by unwinding it; unwinding through our destructors and coroutines aborts
// the process, and so does code of ours still running while the process
// destroys its statics. So from the module's exit hook on, a thread that would
// take the lock or start new work (a runtime worker settling a future, a daemon
// thread coming back from a blocking call or inside a compliance run) stays
// parked until the process is gone; the hook first waits, briefly, for the work
// already under way to finish or park.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>

namespace korvane_py::gil {

// Holds the interpreter lock for its scope, from any thread; parks the thread
// for good instead when the interpreter is exiting.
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

// Releases the lock for its scope, counted as work under way; takes it back
// as Acquire does (parking the thread when the interpreter exits meanwhile).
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

// Counts one operation under way on a runtime thread, from its start until
// finish() (or its end); parks the thread instead when the interpreter exits.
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

}  // namespace korvane_py::gil
