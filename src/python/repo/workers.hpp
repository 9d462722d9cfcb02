// The threads of asyncio operations: each task runs on an idle worker or on a
// new one, so a task waiting on a lock never holds up another; a worker idle
// for a while ends.
#pragma once

#include <functional>

namespace korvane_py::repo::workers {

using Task = std::move_only_function<void()>;

// Runs `task` on a worker thread. Throws std::system_error, and drops the task
// unrun, when it needs a new thread and none can be started.
void submit(Task task);

// In a forked child: the parent's workers did not come along; later tasks get
// workers of the child's own.
void forget();

}  // namespace korvane_py::repo::workers
