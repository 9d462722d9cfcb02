// The module's only exported symbol, for multi-phase initialisation.
//
// Python 3.13's slot declaring that the module needs no interpreter lock is
// left out: the module is built for Python 3.11, which has no such slot.
#include <pybind11/pybind11.h>

#include "python/module.hpp"

namespace {

namespace py = pybind11;

int exec_module(PyObject* module) {
  try {
    korvane_py::_korvane(py::reinterpret_borrow<py::module_>(module));
    return 0;
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (const py::builtin_exception& e) {
    e.set_error();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  }
  return -1;
}

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
    {0, nullptr},
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT,
    "_korvane",
    "",
    0,
    nullptr,
    slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

extern "C" PYBIND11_EXPORT PyObject* PyInit__korvane() { return PyModuleDef_Init(&definition); }
