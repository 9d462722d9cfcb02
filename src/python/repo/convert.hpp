// Results of the repository operations as new Python objects (lock held).
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "python/query.hpp"
#include "python/repo/objects.hpp"
#include "python/xml/content_hash.hpp"
#include "repo/query/query_store.hpp"
#include "repo/store/refs.hpp"

namespace korvane_py::repo::convert {

namespace py = pybind11;

inline py::object hash(korvane_xml::hash::ContentHash h) { return xml::to_python(h); }
inline py::object text(std::string s) { return py::str(s); }

// (name, hash) pairs as 2-tuples.
py::object named_refs(korvane_repo::refs::NamedRefs refs);
py::object commits(std::vector<objects::CommitObject> commits);
py::object file_changes(std::vector<korvane_repo::diff::FileChange> changes);
py::object query_result(korvane_repo::query::QueryResult result);

}  // namespace korvane_py::repo::convert
