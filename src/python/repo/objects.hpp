// The repository result classes: Author, CommitObject, TreeEntry, FileChange.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <vector>

#include "repo/documents/diff.hpp"
#include "repo/model/object.hpp"

namespace korvane_py::repo::objects {

namespace py = pybind11;
using korvane_xml::hash::ContentHash;

struct Author {
  std::string name;
  std::string email;
};

struct CommitObject {
  ContentHash tree;
  std::vector<ContentHash> parents;
  Author author;
  std::string timestamp;  // RFC 3339, offset "+00:00"
  std::string message;

  static CommitObject from(const korvane_repo::object::CommitObject& commit);
};

struct TreeEntry {
  std::string path;
  ContentHash document;
};

struct FileChange {
  std::string kind;  // "added", "removed" or "modified"
  std::string path;
  std::optional<ContentHash> old_hash;
  std::optional<ContentHash> new_hash;

  static FileChange from(const korvane_repo::diff::FileChange& change);
};

py::object author_class(py::handle scope);
py::object commit_object_class(py::handle scope);
py::object tree_entry_class(py::handle scope);
py::object file_change_class(py::handle scope);

// The author argument of commit and create_tag, copied; TypeError naming it.
korvane_repo::object::Author author_from_python(py::handle value, std::string_view argument);

// The UTC instant as RFC 3339 text with the offset written "+00:00".
std::string rfc3339_utc(korvane_repo::timestamp::Timestamp timestamp);

}  // namespace korvane_py::repo::objects
