/*
 * Creates the exception types and turns C++ errors into instances of them. Work done without the
 * interpreter lock builds a PendingError, which holds plain C++ data; raise or instance later
 * makes the Python object under the lock. Each derived type asks korvane_error for its base, so
 * the types may be requested in any order.
 */
#include "python/errors.hpp"

#include "python/bind.hpp"

namespace korvane_py::errors {

namespace {

// Types live for the whole process: never released.
py::handle new_exception(const char* dotted_name, py::handle base) {
  PyObject* type = PyErr_NewException(dotted_name, base.ptr(), nullptr);
  if (!type) {
    // pybind11_fail throws a C++ exception of its own, so the Python error must not stay set
    // beside it.
    PyErr_Clear();
    py::pybind11_fail("Failed to initialize new exception type.");
  }
  return type;
}

}  // namespace

py::handle korvane_error() {
  static const py::handle type = new_exception("_korvane.KorvaneError", PyExc_Exception);
  return type;
}

py::handle xml_error() {
  static const py::handle type = new_exception("_korvane.XmlError", korvane_error());
  return type;
}

py::handle spec_error() {
  static const py::handle type = new_exception("_korvane.SpecError", korvane_error());
  return type;
}

py::handle repo_error() {
  static const py::handle type = new_exception("_korvane.RepoError", korvane_error());
  return type;
}

void register_classes(py::module_ module) {
  bind::add(module, "KorvaneError", korvane_error());
  bind::add(module, "XmlError", xml_error());
  bind::add(module, "SpecError", spec_error());
  bind::add(module, "RepoError", repo_error());
}

namespace {

// Error texts may quote outside bytes: invalid UTF-8 is replaced, not refused.
py::str lenient_text(const std::string& text) {
  // A stray byte 0xFF becomes U+FFFD, so reporting an error does not fail on its text.
  PyObject* str = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  if (!str) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(str);
}

}  // namespace

void PendingError::raise() const {
  // error_already_set takes over the Python error set here, so the two statements must stay in
  // this order.
  PyErr_SetObject((class_ == Class::Repo ? repo_error() : spec_error()).ptr(), lenient_text(text_).ptr());
  throw py::error_already_set();
}

py::object PendingError::instance() const {
  return (class_ == Class::Repo ? repo_error() : spec_error())(lenient_text(text_));
}

PendingError repo_err(const korvane_repo::error::Error& error) {
  return {PendingError::Class::Repo, error.display()};
}

PendingError repo_err(std::string message) { return {PendingError::Class::Repo, std::move(message)}; }

PendingError spec_err(const korvane_spec::Error& error) { return {PendingError::Class::Spec, error.display()}; }

PendingError spec_err(std::string message) { return {PendingError::Class::Spec, std::move(message)}; }

}  // namespace korvane_py::errors
