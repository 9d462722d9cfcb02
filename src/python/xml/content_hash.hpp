// The Python class ContentHash: one immutable 32-byte digest.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string_view>

#include "xml/hash.hpp"

namespace korvane_py::xml {

namespace py = pybind11;
using korvane_xml::hash::ContentHash;

struct PyContentHash {
  ContentHash value;
};

// The class object, made once.
py::object content_hash_class(py::handle scope);

// Builds the submodule `xml` with ContentHash, adds it to `top` and to sys.modules.
void register_module(py::module_ top);

// A new Python instance holding a copy of the hash.
py::object to_python(const ContentHash& hash);

// The hash of a ContentHash instance; TypeError naming `argument` otherwise.
ContentHash from_python(py::handle value, std::string_view argument);

// None, or a ContentHash.
std::optional<ContentHash> optional_from_python(py::handle value, std::string_view argument);

// The value `hash()` gives: SipHash-1-3 with a zero key over the length 32 (8
// bytes, little-endian) and the digest, as signed; -1 becomes -2.
std::int64_t python_hash(const ContentHash& hash);

}  // namespace korvane_py::xml

namespace pybind11::detail {

// A hash returned to Python, alone or inside a list or an optional, becomes a
// new ContentHash instance; only a ContentHash instance converts back.
template <>
struct type_caster<korvane_xml::hash::ContentHash> {
  PYBIND11_TYPE_CASTER(korvane_xml::hash::ContentHash, const_name("ContentHash"));

  bool load(handle source, bool) {
    if (!isinstance<korvane_py::xml::PyContentHash>(source)) return false;
    value = source.cast<const korvane_py::xml::PyContentHash&>().value;
    return true;
  }
  static handle cast(const korvane_xml::hash::ContentHash& hash, return_value_policy, handle) {
    return korvane_py::xml::to_python(hash).release();
  }
};

}  // namespace pybind11::detail
