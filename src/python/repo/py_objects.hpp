// The Python form of every stored object: one read-only class per kind and
// per component, and StoreObject, the wrapper holding one kind by name.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "repo/model/object.hpp"
#include "xml/expected.hpp"

namespace korvane_py::repo::py_objects {

namespace py = pybind11;
using korvane_xml::hash::ContentHash;

struct StoreAuthor {
  std::string name, email;
};
struct NamespaceDecl {
  std::string prefix, uri;
};
struct StoreAttribute {
  std::string local_name, value;
  std::optional<std::string> namespace_uri, namespace_prefix;
};
struct StoreTextObject {
  std::string content;
};
struct StoreCommentObject {
  std::string content;
};
struct StorePIObject {
  std::string target;
  std::optional<std::string> data;
};
struct StoreElementObject {
  std::string local_name;
  ContentHash inclusive_hash;
  std::optional<std::string> namespace_uri, namespace_prefix;
  std::vector<NamespaceDecl> extra_namespaces;
  std::vector<StoreAttribute> attributes;
  std::vector<ContentHash> children;
};
struct StoreDocumentObject {
  ContentHash root;
  std::vector<ContentHash> prologue;
};
struct StoreTreeEntry {
  std::string path;
  ContentHash document;
};
struct StoreTreeObject {
  std::vector<StoreTreeEntry> entries;
};
struct StoreCommitObject {
  ContentHash tree;
  std::vector<ContentHash> parents;
  StoreAuthor author;
  std::string timestamp;
  std::string message;
};
struct StoreTagObject {
  ContentHash target;
  std::string name;
  StoreAuthor tagger;
  std::string timestamp;
  std::string message;
};

using StoreObjectInner = std::variant<StoreElementObject, StoreTextObject, StoreCommentObject, StorePIObject,
                                      StoreDocumentObject, StoreTreeObject, StoreCommitObject, StoreTagObject>;

struct StoreObject {
  std::string kind;  // "element", "text", "comment", "pi", "document", "tree", "commit", "tag"
  StoreObjectInner inner;

  // The wrapper of a repository object; cannot fail.
  static StoreObject from(const korvane_repo::object::Object& object);
  // The repository object back; "invalid timestamp '{}': {}" for a commit or
  // tag whose timestamp is not RFC 3339 with an offset.
  korvane_xml::Expected<korvane_repo::object::Object, std::string> to_object() const;
};

// Adds the thirteen classes to `repo`, StoreAttribute to StoreObject.
void register_classes(py::module_ repo);

}  // namespace korvane_py::repo::py_objects
