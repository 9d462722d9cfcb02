// The module's exception classes and the conversion of the repository's and
// the spec tooling's errors into them.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "repo/model/error.hpp"
#include "spec/error.hpp"

namespace korvane_py::errors {

namespace py = pybind11;

// The exception types, each made once per process on first use (the three
// others after their base KorvaneError). Borrowed references.
py::handle korvane_error();
py::handle xml_error();
py::handle spec_error();
py::handle repo_error();

// Adds KorvaneError, XmlError, SpecError and RepoError to the module, in that order.
void register_classes(py::module_ module);

// An error to be raised once the interpreter lock is held: its class and
// text. Made without the lock.
class PendingError {
 public:
  enum class Class { Repo, Spec };
  PendingError(Class cls, std::string text) : class_(cls), text_(std::move(text)) {}

  const std::string& text() const { return text_; }
  // Sets the Python error and throws it into pybind11. Needs the lock.
  [[noreturn]] void raise() const;
  // The exception instance, for an awaitable's set_exception. Needs the lock.
  py::object instance() const;

 private:
  Class class_;
  std::string text_;
};

// RepoError with the error's display text.
PendingError repo_err(const korvane_repo::error::Error& error);
// RepoError with a fixed message.
PendingError repo_err(std::string message);
// SpecError with the error's display text.
PendingError spec_err(const korvane_spec::Error& error);
// SpecError with a fixed message.
PendingError spec_err(std::string message);

}  // namespace korvane_py::errors
