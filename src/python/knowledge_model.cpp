/*
 * Lets Python open one specification directory and run the korvane_spec tooling on it.
 * Construction resolves the path, insists on at least one index file and stores names and file
 * lists as a snapshot, which the plain properties return unchanged. The other methods hand the
 * stored root back to the spec functions and convert the report for Python. A failed spec result
 * becomes a Python exception through value_or_raise, so reading the property combined_xml can
 * raise just as a method call can.
 */
#include "python/knowledge_model.hpp"

#include <pybind11/stl.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "python/bind.hpp"
#include "python/errors.hpp"
#include "python/query.hpp"
#include "python/spec_types.hpp"
#include "spec/assembly.hpp"
#include "spec/discovery.hpp"
#include "spec/path.hpp"
#include "spec/query.hpp"
#include "xml/error.hpp"

namespace korvane_py::knowledge_model {

namespace {

namespace py = pybind11;
namespace spec = korvane_spec;
namespace reports = korvane_py::spec::types;
using spec::path::Path;

constexpr std::string_view kNulInPath = "invalid path: file name contained an unexpected NUL byte";

// What a model saw at construction; every method reads the disk again.
struct KnowledgeModel {
  // Canonical, thus absolute and free of symbolic links: a later change of the working directory
  // does not redirect the methods.
  Path root;
  std::string name;
  std::vector<std::string> files;
  // Kept as the caller wrote it: unlike root it is neither resolved nor checked for existence
  // here. Only check_drift uses it.
  std::optional<std::string> repo_root;
  std::optional<std::string> schema_dir;
};

// Takes the result by value so that the success value can be moved out. It relies on raise()
// leaving by exception, since the line after it reads a value that a failed result does not have.
template <typename T>
T value_or_raise(spec::Result<T> result) {
  if (!result) errors::spec_err(result.error()).raise();
  return std::move(*result);
}

// Apart from value_or_raise because this error needs io_message to become text first. An empty
// list is no error here; open refuses it itself.
std::vector<Path> index_files(const Path& root) {
  auto found = spec::discovery::find_index_files(root);
  if (!found) errors::spec_err(korvane_xml::error::io_message(found.error())).raise();
  return std::move(*found);
}

// Both arguments are converted and checked before the disk is touched, and the model is built only
// once an index has been found, so a failure on the way leaves no half-filled object.
KnowledgeModel open(py::object path_arg, py::object repo_root_arg) {
  const std::string path = bind::text(path_arg, "path");
  std::optional<std::string> repo_root = bind::optional_text(repo_root_arg, "repo_root");
  std::error_code ec;
  // The file system would cut a path at a NUL and name another file.
  const auto has_nul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
  if (has_nul(path) || (repo_root && has_nul(*repo_root))) errors::spec_err(std::string(kNulInPath)).raise();
  // canonical fails for a path that does not exist, so a mistyped directory is reported here as an
  // invalid path and not below as one without index files.
  const Path root = std::filesystem::canonical(Path(path), ec);
  if (ec) errors::spec_err("invalid path: " + korvane_xml::error::io_message(ec)).raise();
  const std::vector<Path> indexes = index_files(root);
  if (indexes.empty()) errors::spec_err("no index files found in " + spec::path::display(root)).raise();
  KnowledgeModel model{root, spec::path::name_or_unknown(root), {}, std::move(repo_root), std::nullopt};
  // One index that cannot be followed ends the whole construction, since value_or_raise throws out
  // of the loop.
  for (const Path& index : indexes) {
    for (const Path& file : value_or_raise(spec::discovery::discover_spec_files(index))) {
      model.files.push_back(spec::path::display(file));
    }
  }
  // A directory without schemas is accepted: schema_dir then stays empty and reads as None in
  // Python.
  if (auto schemas = spec::discovery::find_schema_dir(root)) model.schema_dir = spec::path::display(*schemas);
  return model;
}

// Searches from the root again and does not use m.files, so the text can cover files that the
// `files` property does not list, for instance an index added after construction.
std::string combined_xml(const KnowledgeModel& m) {
  const auto files = value_or_raise(spec::discovery::discover_all(index_files(m.root)));
  return value_or_raise(spec::assembly::assemble_combined_string(files));
}

py::object coverage(const KnowledgeModel& m, py::object code_path) {
  auto filter = bind::optional_text(code_path, "code_path");
  return py::cast(reports::CoverageReport::from(value_or_raise(spec::coverage::analyze_coverage(m.root, filter))));
}

// The mode is parsed before the query runs, so a wrong mode raises ValueError without any search.
// Inside this function `query::` still means the namespace, because lookup before `::` ignores
// functions; `&query` in register_class means this function.
py::object query(const KnowledgeModel& m, py::object xpath, py::object mode) {
  const std::string expression = bind::text(xpath, "xpath");
  const auto parsed = query::parse_query_mode_repo(bind::text(mode, "mode"));
  return py::cast(query::QueryResult::from(value_or_raise(spec::query::execute_query(m.root, expression, parsed))));
}

// Keeps "no repository root given" apart from a path: check_drift receives nullopt, not an empty
// path.
std::optional<Path> drift_root(const KnowledgeModel& m) {
  if (!m.repo_root) return std::nullopt;
  return Path(*m.repo_root);
}

}  // namespace

void register_class(py::module_ module) {
  using bind::signature;
  bind::add(module, "KnowledgeModel", bind::class_of<KnowledgeModel>(module, "KnowledgeModel", [](py::handle s) {
              auto cls = bind::final_class<KnowledgeModel>(s, "KnowledgeModel",
                                                           signature("KnowledgeModel(path, repo_root=None)"));
              // open serves as a factory: pybind11 moves the returned model into the new Python
              // object, and an exception from open becomes the constructor's. The signature texts
              // are temporaries, which is enough because pybind11 copies a docstring while def
              // runs.
              cls.def(py::init(&open), py::arg("path"), py::arg("repo_root") = py::none(),
                      signature("__init__(self, path, repo_root=None)").c_str())
                  .def("__repr__",
                       [](const KnowledgeModel& m) {
                         // Counts the files seen at construction: a model named `core` with three
                         // files prints KnowledgeModel('core', files=3), even if one has since
                         // been deleted.
                         return fmt::format("KnowledgeModel('{}', files={})", m.name, m.files.size());
                       })
                  .def_property_readonly("name", [](const KnowledgeModel& m) { return m.name; })
                  .def_property_readonly("files", [](const KnowledgeModel& m) { return m.files; })
                  .def_property_readonly("schema_dir", [](const KnowledgeModel& m) { return m.schema_dir; })
                  .def_property_readonly("combined_xml", &combined_xml)
                  .def(
                      "validate",
                      [](const KnowledgeModel& m) {
                        return reports::ValidationResult::from(value_or_raise(spec::validate::validate_spec(m.root)));
                      },
                      signature("validate(self)").c_str())
                  .def(
                      "check_drift",
                      [](const KnowledgeModel& m) {
                        return reports::DriftReport::from(value_or_raise(spec::drift::check_drift(m.root, drift_root(m))));
                      },
                      signature("check_drift(self)").c_str())
                  .def("coverage", &coverage, py::arg("code_path") = py::none(),
                       signature("coverage(self, code_path=None)").c_str())
                  .def(
                      "connectivity",
                      [](const KnowledgeModel& m) {
                        return reports::ConnectivityReport::from(
                            value_or_raise(spec::connectivity::analyze_connectivity(m.root)));
                      },
                      signature("connectivity(self)").c_str())
                  .def(
                      "fix_node_hashes",
                      [](const KnowledgeModel& m) {
                        return reports::FixReport::from(value_or_raise(spec::fix::fix_node_hashes(m.root)));
                      },
                      signature("fix_node_hashes(self)").c_str())
                  .def(
                      "fix_artifact_hashes",
                      [](const KnowledgeModel& m) {
                        return reports::FixReport::from(value_or_raise(spec::fix::fix_artifact_hashes(m.root)));
                      },
                      signature("fix_artifact_hashes(self)").c_str())
                  .def("query", &query, py::arg("xpath"), py::kw_only(), py::arg("mode") = "xml",
                       signature("query(self, xpath, *, mode=\"xml\")").c_str());
              return cls;
            }));
}

}  // namespace korvane_py::knowledge_model
