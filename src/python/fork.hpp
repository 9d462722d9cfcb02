// A forked child (the default start of `multiprocessing`) gets the module
// afresh: the parent's threads did not come along, so the child forgets the
// work they counted and starts workers of its own, and no stop is requested.
#pragma once

namespace korvane_py::fork {

// Registers the child's handler with pthread_atfork, once per process.
void register_handler();

}  // namespace korvane_py::fork
