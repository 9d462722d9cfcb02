// Taking the interpreter lock from C++ code, safely while the interpreter exits.
//
// At exit the module's hook asks every operation to stop (korvane_repo::stop)
// and waits, the lock released, until the work under way has reached its next
// safe point and ended or parked; only then do the interpreter and the
// libraries tear themselves down. Work inside a call into Python may never
// come back, so that alone is waited for only briefly. Once the hook has
// returned, CPython ends any other thread that takes the lock by unwinding it,
// which aborts the process if it crosses our frames: from then on such a
// thread stays parked until the process is gone. A stray thread that starts or
// comes back from a blocking call once the hook has begun parks too, so it
// never runs Python again.
//
// The thread that runs the hook finalises the interpreter afterwards; what
// Python runs there (later exit handlers, logging's shutdown, `__del__`
// methods, generators closed) may call the module, and those calls run to
// their end, exempt from the stop.
//
// A thread checks how far the exit has got and counts itself in one step,
// under one lock, so the hook never finds nothing under way while a thread
// is between the two.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>

#include "python/fork.hpp"

namespace korvane_py::gil {

// Holds the interpreter lock for its scope, from any thread; parks the thread
// for good instead once the interpreter is past its exit hook. A thread inside
// the fork gate leaves it meanwhile.
class Acquire {
 public:
  Acquire();
  ~Acquire();
  Acquire(const Acquire&) = delete;
  Acquire& operator=(const Acquire&) = delete;

 private:
  bool counted_ = false;
  std::optional<fork::Outside> outside_;
  std::optional<pybind11::gil_scoped_acquire> gil_;
};

// Releases the lock for its scope, counted as work under way and inside the
// fork gate; a stray thread parks instead of going on (or of taking the lock
// back) once the interpreter is exiting. Lock held on entry.
class Release {
 public:
  Release();
  ~Release();
  Release(const Release&) = delete;
  Release& operator=(const Release&) = delete;

 private:
  std::optional<pybind11::gil_scoped_release> gil_;
  std::optional<fork::Inside> inside_;
};

// Counts one operation under way on a worker thread, inside the fork gate,
// from its start until finish() (or its end); parks the thread instead once
// the interpreter is past its exit hook.
class Working {
 public:
  Working();
  ~Working() { finish(); }
  Working(const Working&) = delete;
  Working& operator=(const Working&) = delete;
  void finish();

 private:
  bool counted_ = true;
  std::optional<fork::Inside> inside_;
};

// Registers the exit hook with `atexit`. Lock held.
void register_exit_hook();

// Around a fork: the count of work under way is held still from before the
// fork until after it, in the parent and in the child. The child forgets the
// threads that the parent counted, which did not come along.
void before_fork();
void after_fork_in_parent();
void after_fork_in_child();

}  // namespace korvane_py::gil
