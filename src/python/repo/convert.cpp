#include "python/repo/convert.hpp"

#include "python/bind.hpp"

namespace korvane_py::repo::convert {

py::object named_refs(korvane_repo::refs::NamedRefs refs) {
  return bind::list_of(refs, [](const auto& ref) { return py::make_tuple(py::str(ref.first), hash(ref.second)); });
}

py::object commits(std::vector<objects::CommitObject> commits) {
  return bind::list_of(commits, [](const objects::CommitObject& c) { return py::cast(c); });
}

py::object file_changes(std::vector<korvane_repo::diff::FileChange> changes) {
  return bind::list_of(changes, [](const auto& c) { return py::cast(objects::FileChange::from(c)); });
}

py::object query_result(korvane_repo::query::QueryResult result) {
  return py::cast(query::QueryResult::from(std::move(result)));
}

}  // namespace korvane_py::repo::convert
