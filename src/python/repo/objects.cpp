#include "python/repo/objects.hpp"

#include <fmt/format.h>

#include "python/bind.hpp"
#include "python/xml/content_hash.hpp"

namespace korvane_py::repo::objects {

namespace {

py::object hash_or_none(const std::optional<ContentHash>& hash) {
  return hash ? xml::to_python(*hash) : py::none();
}

py::list hashes(const std::vector<ContentHash>& list) { return bind::list_of(list, &xml::to_python); }

}  // namespace

std::string rfc3339_utc(korvane_repo::timestamp::Timestamp timestamp) {
  std::string text = korvane_repo::timestamp::format_rfc3339(timestamp);
  text.pop_back();  // the trailing "Z"
  return text + "+00:00";
}

CommitObject CommitObject::from(const korvane_repo::object::CommitObject& commit) {
  return {commit.tree, commit.parents, {commit.author.name, commit.author.email}, rfc3339_utc(commit.timestamp),
          commit.message};
}

FileChange FileChange::from(const korvane_repo::diff::FileChange& change) {
  struct Visit {
    FileChange operator()(const korvane_repo::diff::Added& a) { return {"added", a.path, std::nullopt, a.document}; }
    FileChange operator()(const korvane_repo::diff::Removed& r) {
      return {"removed", r.path, r.document, std::nullopt};
    }
    FileChange operator()(const korvane_repo::diff::Modified& m) {
      return {"modified", m.path, m.old_document, m.new_document};
    }
  };
  return std::visit(Visit{}, change);
}

py::object author_class(py::handle scope) {
  return bind::class_of<Author>(scope, "Author", [](py::handle s) {
    auto cls = bind::final_class<Author>(s, "Author", bind::signature("Author(name, email)"));
    cls.def(py::init([](py::object name, py::object email) {
              std::string n = bind::text(name, "name");
              return Author{std::move(n), bind::text(email, "email")};
            }),
            py::arg("name"), py::arg("email"), bind::signature("__init__(self, name, email)").c_str())
        .def_property_readonly("name", [](const Author& a) { return a.name; })
        .def_property_readonly("email", [](const Author& a) { return a.email; })
        .def("__repr__", [](const Author& a) { return fmt::format("Author('{}', '{}')", a.name, a.email); });
    return cls;
  });
}

py::object commit_object_class(py::handle scope) {
  return bind::class_of<CommitObject>(scope, "CommitObject", [](py::handle s) {
    auto cls = bind::final_class<CommitObject>(s, "CommitObject");
    cls.def_property_readonly("tree", [](const CommitObject& c) { return xml::to_python(c.tree); })
        .def_property_readonly("parents", [](const CommitObject& c) { return hashes(c.parents); })
        .def_property_readonly("author", [](const CommitObject& c) { return c.author; })
        .def_property_readonly("timestamp", [](const CommitObject& c) { return c.timestamp; })
        .def_property_readonly("message", [](const CommitObject& c) { return c.message; });
    return cls;
  });
}

py::object tree_entry_class(py::handle scope) {
  return bind::class_of<TreeEntry>(scope, "TreeEntry", [](py::handle s) {
    auto cls = bind::final_class<TreeEntry>(s, "TreeEntry");
    cls.def_property_readonly("path", [](const TreeEntry& e) { return e.path; })
        .def_property_readonly("document", [](const TreeEntry& e) { return xml::to_python(e.document); });
    return cls;
  });
}

py::object file_change_class(py::handle scope) {
  return bind::class_of<FileChange>(scope, "FileChange", [](py::handle s) {
    auto cls = bind::final_class<FileChange>(s, "FileChange");
    cls.def_property_readonly("kind", [](const FileChange& c) { return c.kind; })
        .def_property_readonly("path", [](const FileChange& c) { return c.path; })
        .def_property_readonly("old_hash", [](const FileChange& c) { return hash_or_none(c.old_hash); })
        .def_property_readonly("new_hash", [](const FileChange& c) { return hash_or_none(c.new_hash); });
    return cls;
  });
}

korvane_repo::object::Author author_from_python(py::handle value, std::string_view argument) {
  const Author& author = bind::instance<Author>(value, argument, "Author");
  return {author.name, author.email};
}

}  // namespace korvane_py::repo::objects
