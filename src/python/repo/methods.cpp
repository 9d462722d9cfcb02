#include "python/repo/methods.hpp"

namespace korvane_py::repo::methods {

korvane_repo::repo::PathEntries tree_entries(py::handle entries) {
  return bind::sequence(entries, "entries", [](py::handle item) {
    if (!PyTuple_Check(item.ptr())) bind::argument_error("entries", bind::cast_text(item, "tuple"));
    auto pair = py::reinterpret_borrow<py::tuple>(item);
    if (pair.size() != 2) {
      bind::argument_error("entries",
                           "expected tuple of length 2, but got tuple of length " + std::to_string(pair.size()));
    }
    std::string path = bind::text(pair[0], "entries");
    return std::make_pair(std::move(path), xml::from_python(pair[1], "entries"));
  });
}

}  // namespace korvane_py::repo::methods
