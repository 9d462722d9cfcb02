// MemoryStore and SqliteStore: which store a repository object opens.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>

#include "python/repo/inner.hpp"

namespace korvane_py::repo::store {

namespace py = pybind11;

// A new, empty in-memory store for each repository made from it.
struct MemoryStore {};

// A database file (path) or, without one, a new private in-memory database
// for each repository made from it.
struct SqliteStore {
  std::optional<std::string> path;

  // Opens the database again; RepoError text on failure.
  korvane_repo::error::Result<inner::SharedInner> create_repo_inner() const;
};

py::object memory_store_class(py::handle scope);
py::object sqlite_store_class(py::handle scope);

// The store argument of both repository constructors: a MemoryStore or a
// SqliteStore; RepoError "expected MemoryStore or SqliteStore" otherwise.
inner::SharedInner resolve_store(py::handle store);

}  // namespace korvane_py::repo::store
