#include "python/repo/inner.hpp"

namespace korvane_py::repo::inner {

namespace {

// Deliberately never destroyed: at process exit its workers may still be
// parked, and joining them then would race the interpreter's own shutdown.
korvane_repo::runtime::Runtime& immortal_runtime() {
  return *std::make_unique<korvane_repo::runtime::Runtime>().release();
}

}  // namespace

korvane_repo::runtime::Runtime& get_runtime() {
  static korvane_repo::runtime::Runtime& runtime = immortal_runtime();
  return runtime;
}

korvane_repo::runtime::Runtime& bridge_runtime() {
  static korvane_repo::runtime::Runtime& runtime = immortal_runtime();
  return runtime;
}

}  // namespace korvane_py::repo::inner
