/*
 * Turns a finished query into the Python class QueryResult and a mode text into its enum value.
 * QueryResult::from fills either count or values and sets kind to match; the repr and the getters
 * rely on that pairing.
 */
#include "python/query.hpp"

#include <fmt/format.h>

#include <pybind11/stl.h>

#include "python/bind.hpp"

namespace korvane_py::query {

namespace {

// Shows how many values there are, not the values: two text matches give QueryResult(kind='text',
// values=2).
std::string repr(const QueryResult& r) {
  if (r.kind == "count") return fmt::format("QueryResult(count={})", r.count.value_or(0));
  return fmt::format("QueryResult(kind='{}', values={})", r.kind, r.values ? r.values->size() : 0);
}

}  // namespace

// Owns its argument, so the visitor can move the strings out. std::visit needs an overload for
// each alternative, so a new kind of output must be handled here before this compiles.
QueryResult QueryResult::from(korvane_xml::query::QueryOutput result) {
  struct Visit {
    QueryResult operator()(korvane_xml::query::QueryOutput::Count& c) { return {"count", c.count, std::nullopt}; }
    QueryResult operator()(korvane_xml::query::QueryOutput::Text& t) {
      return {"text", std::nullopt, std::move(t.texts)};
    }
    QueryResult operator()(korvane_xml::query::QueryOutput::Xml& x) {
      return {"xml", std::nullopt, std::move(x.fragments)};
    }
  };
  return std::visit(Visit{}, result.value);
}

py::object query_result_class(py::handle scope) {
  return bind::class_of<QueryResult>(scope, "QueryResult", [](py::handle s) {
    auto cls = bind::final_class<QueryResult>(s, "QueryResult");
    cls.def_property_readonly("kind", [](const QueryResult& r) { return r.kind; })
        .def_property_readonly("count", [](const QueryResult& r) { return r.count; })
        .def_property_readonly("values",
                               [](const QueryResult& r) -> py::object {
                                 // None marks a count result; a text or xml query that matched
                                 // nothing gives an empty list instead.
                                 if (!r.values) return py::none();
                                 return bind::list_of(*r.values, [](const std::string& v) { return py::str(v); });
                               })
        .def("__repr__", &repr);
    return cls;
  });
}

korvane_xml::query::QueryMode parse_query_mode_repo(const std::string& mode) {
  using korvane_xml::query::QueryMode;
  if (mode == "count") return QueryMode::Count;
  if (mode == "text") return QueryMode::Text;
  if (mode == "xml") return QueryMode::Xml;
  throw py::value_error(fmt::format("invalid query mode: {} (expected 'count', 'text', or 'xml')", mode));
}

}  // namespace korvane_py::query
