// The twelve methods shared by the blocking and the asyncio repository
// classes: the same parameters, conversions and operations; `Runner` decides
// how an operation runs and how its value reaches Python.
//
// Runner::run(awaitable<Result<T>>, convert) -> py::object, where `convert`
// turns the value into a Python object with the interpreter lock held.
#pragma once

#include <pybind11/pybind11.h>

#include "python/bind.hpp"
#include "python/query.hpp"
#include "python/repo/convert.hpp"
#include "python/repo/objects.hpp"
#include "python/repo/operations.hpp"
#include "python/xml/content_hash.hpp"

namespace korvane_py::repo::methods {

namespace py = pybind11;

// (path, document) 2-tuples of build_tree's `entries`.
korvane_repo::repo::PathEntries tree_entries(py::handle entries);

inline py::object none() { return py::none(); }

template <typename Runner, typename Self>
void define(py::class_<Self>& cls) {
  using bind::signature;
  using bind::text;
  using xml::from_python;
  namespace op = operations;
  cls.def(
         "import_xml",
         [](const Self& self, py::object xml) {
           return Runner::run(op::import_xml(self.inner, text(xml, "xml")), &convert::hash);
         },
         py::arg("xml"), signature("import_xml(self, xml)").c_str())
      .def(
          "export_xml",
          [](const Self& self, py::object hash) {
            return Runner::run(op::export_xml(self.inner, from_python(hash, "hash")), &convert::text);
          },
          py::arg("hash"), signature("export_xml(self, hash)").c_str())
      .def(
          "build_tree",
          [](const Self& self, py::object entries) {
            return Runner::run(op::build_tree(self.inner, tree_entries(entries)), &convert::hash);
          },
          py::arg("entries"), signature("build_tree(self, entries)").c_str())
      .def(
          "commit",
          [](const Self& self, py::object branch, py::object tree, py::object author, py::object message) {
            auto b = text(branch, "branch");
            auto t = from_python(tree, "tree");
            auto a = objects::author_from_python(author, "author");
            auto m = text(message, "message");
            return Runner::run(op::commit(self.inner, std::move(b), t, std::move(a), std::move(m)), &convert::hash);
          },
          py::arg("branch"), py::arg("tree"), py::arg("author"), py::arg("message"),
          signature("commit(self, branch, tree, author, message)").c_str())
      .def(
          "create_branch",
          [](const Self& self, py::object name, py::object target) {
            auto n = text(name, "name");
            auto t = from_python(target, "target");
            return Runner::run(op::create_branch(self.inner, std::move(n), t), &none);
          },
          py::arg("name"), py::arg("target"), signature("create_branch(self, name, target)").c_str())
      .def(
          "delete_branch",
          [](const Self& self, py::object name) {
            return Runner::run(op::delete_branch(self.inner, text(name, "name")), &none);
          },
          py::arg("name"), signature("delete_branch(self, name)").c_str())
      .def(
          "list_branches",
          [](const Self& self) { return Runner::run(op::list_branches(self.inner), &convert::named_refs); },
          signature("list_branches(self)").c_str())
      .def(
          "create_tag",
          [](const Self& self, py::object name, py::object target, py::object tagger, py::object message) {
            auto n = text(name, "name");
            auto t = from_python(target, "target");
            auto a = objects::author_from_python(tagger, "tagger");
            auto m = text(message, "message");
            return Runner::run(op::create_tag(self.inner, std::move(n), t, std::move(a), std::move(m)), &none);
          },
          py::arg("name"), py::arg("target"), py::arg("tagger"), py::arg("message"),
          signature("create_tag(self, name, target, tagger, message)").c_str())
      .def(
          "list_tags", [](const Self& self) { return Runner::run(op::list_tags(self.inner), &convert::named_refs); },
          signature("list_tags(self)").c_str())
      .def(
          "log",
          [](const Self& self, py::object from_hash, py::object limit) {
            auto from = from_python(from_hash, "from_hash");
            auto most = bind::optional_count(limit, "limit");
            return Runner::run(op::log(self.inner, from, most), &convert::commits);
          },
          py::arg("from_hash"), py::arg("limit") = py::none(), signature("log(self, from_hash, limit=None)").c_str())
      .def(
          "diff_trees",
          [](const Self& self, py::object a, py::object b) {
            auto old_tree = from_python(a, "a");
            auto new_tree = from_python(b, "b");
            return Runner::run(op::diff_trees(self.inner, old_tree, new_tree), &convert::file_changes);
          },
          py::arg("a"), py::arg("b"), signature("diff_trees(self, a, b)").c_str())
      .def(
          "query",
          [](const Self& self, py::object xpath, py::object mode) {
            auto x = text(xpath, "xpath");
            auto m = query::parse_query_mode_repo(text(mode, "mode"));
            return Runner::run(op::query(self.inner, std::move(x), m), &convert::query_result);
          },
          py::arg("xpath"), py::kw_only(), py::arg("mode") = "xml",
          signature("query(self, xpath, *, mode=\"xml\")").c_str());
}

}  // namespace korvane_py::repo::methods
