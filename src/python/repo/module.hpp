// The submodules `repo` and `repo.aio`.
#pragma once

#include <pybind11/pybind11.h>

namespace korvane_py::repo {

// Builds `repo` with its classes and `aio`, adds them to `top` and to sys.modules.
void register_module(pybind11::module_ top);

}  // namespace korvane_py::repo
