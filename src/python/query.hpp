// The Python class QueryResult and the mode texts of every query method.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "xml/query_types.hpp"

namespace korvane_py::query {

namespace py = pybind11;

struct QueryResult {
  std::string kind;  // "count", "text" or "xml"
  std::optional<std::uint64_t> count;
  std::optional<std::vector<std::string>> values;

  static QueryResult from(korvane_xml::query::QueryOutput result);
};

py::object query_result_class(py::handle scope);

// "count", "text" and "xml", exactly; ValueError "invalid query mode: …" otherwise.
korvane_xml::query::QueryMode parse_query_mode_repo(const std::string& mode);

}  // namespace korvane_py::query
