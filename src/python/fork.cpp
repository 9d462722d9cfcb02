#include "python/fork.hpp"

#include <pthread.h>

#include <mutex>

#include "python/gil.hpp"
#include "python/repo/workers.hpp"
#include "repo/stop.hpp"

namespace korvane_py::fork {

namespace {

void in_child() {
  korvane_repo::stop::clear();
  gil::forget_other_threads();
  repo::workers::forget();
}

}  // namespace

void register_handler() {
  static std::once_flag once;
  std::call_once(once, [] { pthread_atfork(nullptr, nullptr, &in_child); });
}

}  // namespace korvane_py::fork
