// The module body: every exception, class, submodule and function of
// korvane._korvane, in registration order.
#pragma once

#include <pybind11/pybind11.h>

namespace korvane_py {

// Fills the new module; raises the first failure.
void _korvane(pybind11::module_ module);

}  // namespace korvane_py
