// The asyncio repository class `repo.aio.Repo`.
#pragma once

#include <pybind11/pybind11.h>

#include "python/repo/inner.hpp"

namespace korvane_py::repo::repo_async {

struct AsyncRepo {
  inner::SharedInner inner;
};

pybind11::object async_repo_class(pybind11::handle scope);

}  // namespace korvane_py::repo::repo_async
