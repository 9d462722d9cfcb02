/*
 * Converts Python arguments to C++ values, and builds modules and trims classes for the bindings.
 * The converters report a wrong type through argument_error, which throws, so the code after each
 * check can rely on the type. Whatever touches a Python object here needs the interpreter lock.
 */
#include "python/bind.hpp"

#include <fmt/format.h>

namespace korvane_py::bind {

std::string cast_text(py::handle value, std::string_view expected) {
  return fmt::format("'{}' object is not an instance of '{}'", Py_TYPE(value.ptr())->tp_name, expected);
}

void argument_error(std::string_view name, std::string_view message) {
  throw py::type_error(fmt::format("argument '{}': {}", name, message));
}

std::string signature(std::string_view signature, std::string_view doc) {
  return fmt::format("{}\n--\n\n{}", signature, doc);
}

// A name added twice is listed twice in __all__, as nothing looks for it first, while the
// attribute keeps the last value.
void add(py::module_ module, const char* name, py::handle value) {
  if (!py::hasattr(module, "__all__")) module.attr("__all__") = py::list();
  py::object all = module.attr("__all__");
  if (!py::isinstance<py::list>(all)) throw py::type_error("__all__ must be a list");
  if (PyList_Append(all.ptr(), py::str(name).ptr()) != 0) {
    throw std::runtime_error("could not append __name__ to __all__");
  }
  module.attr(name) = value;
}

py::module_ new_module(const char* name) {
  PyObject* module = PyModule_New(name);
  if (!module) throw py::error_already_set();
  // PyModule_New returns a new reference; stealing takes it over without a second count, which
  // would leak the module.
  return py::reinterpret_steal<py::module_>(module);
}

void enter_in_sys_modules(const char* key, py::handle module) {
  py::module_::import("sys").attr("modules")[key] = module;
}

void make_bare(py::handle type, const char* name) {
  // tp_name keeps the pointer, not a copy, so name must live as long as the type; a string literal
  // does.
  reinterpret_cast<PyTypeObject*>(type.ptr())->tp_name = name;
  type.attr("__module__") = "builtins";
}

void drop_empty_property_docs(py::handle type) {
  const auto property = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyProperty_Type));
  const py::list members(type.attr("__dict__").attr("items")());  // a copy: the loop changes the class
  for (py::handle member : members) {
    py::object name = member[py::int_(0)];
    py::object value = member[py::int_(1)];
    // A property without a docstring has None here, whose text is "None", so it is left as it is.
    if (!py::isinstance(value, property) || !py::str(value.attr("__doc__")).equal(py::str(""))) continue;
    type.attr(name) = property(value.attr("fget"), value.attr("fset"), value.attr("fdel"), py::none());
  }
}

std::string text(py::handle value, std::string_view name) {
  if (!PyUnicode_Check(value.ptr())) argument_error(name, cast_text(value, "str"));
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
  if (!data) throw py::error_already_set();
  // The size is passed so that a NUL inside the text does not cut it short.
  return std::string(data, static_cast<std::size_t>(size));
}

std::optional<std::string> optional_text(py::handle value, std::string_view name) {
  if (value.is_none()) return std::nullopt;
  return text(value, name);
}

std::string bytes(py::handle value, std::string_view name) {
  if (!PyBytes_Check(value.ptr())) argument_error(name, cast_text(value, "bytes"));
  return std::string(PyBytes_AS_STRING(value.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(value.ptr())));
}

std::optional<std::uint64_t> optional_count(py::handle value, std::string_view name) {
  if (value.is_none()) return std::nullopt;
  if (!PyLong_Check(value.ptr())) argument_error(name, cast_text(value, "int"));
  const unsigned long long count = PyLong_AsUnsignedLongLong(value.ptr());
  // The largest value is also the error return, so only a pending Python error tells them apart:
  // 2^64-1 is accepted, -1 raises OverflowError.
  if (count == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw py::error_already_set();
  return count;
}

}  // namespace korvane_py::bind
