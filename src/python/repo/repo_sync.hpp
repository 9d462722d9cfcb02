// The blocking repository class `repo.Repo`.
#pragma once

#include <pybind11/pybind11.h>

#include "python/repo/inner.hpp"

namespace korvane_py::repo::repo_sync {

struct Repo {
  inner::SharedInner inner;
};

pybind11::object repo_class(pybind11::handle scope);

}  // namespace korvane_py::repo::repo_sync
