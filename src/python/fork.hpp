// Forking while the module is in use (the default start of `multiprocessing`).
//
// libxml2 and SQLite keep global locks of their own; a thread that holds one
// when another forks leaves it locked for ever in the child, whose first parse
// or commit then waits on it. So the module's operations run inside a gate,
// which a fork closes: the fork waits until no operation is inside, and
// operations that begin meanwhile wait until it is done, in the parent and in
// the child. A thread leaves the gate while it waits for or holds the
// interpreter lock, which the forking thread holds.
//
// The child gets the module afresh: the parent's threads did not come along,
// so it forgets the work they counted and starts workers of its own, and no
// stop is requested.
#pragma once

namespace korvane_py::fork {

// The calling thread is inside the gate for the scope; may wait for a fork
// under way. A thread may enter again while inside.
class Inside {
 public:
  Inside();
  ~Inside();
  Inside(const Inside&) = delete;
  Inside& operator=(const Inside&) = delete;
};

// The calling thread is outside the gate for the scope, however often it
// entered; then as before (waiting for a fork under way).
class Outside {
 public:
  Outside();
  ~Outside();
  Outside(const Outside&) = delete;
  Outside& operator=(const Outside&) = delete;

 private:
  int depth_;
};

// The calling thread leaves the gate for good (it parks until the process ends).
void abandon();

// Registers the fork handlers with pthread_atfork, once per process.
void register_handler();

}  // namespace korvane_py::fork
