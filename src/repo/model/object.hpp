// The object kinds of the repository: immutable values that refer to one
// another only through content hashes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "repo/model/json.hpp"
#include "repo/model/timestamp.hpp"
#include "xml/hash.hpp"

namespace korvane_repo::object {

using korvane_xml::hash::ContentHash;
using korvane_repo::timestamp::Timestamp;

// The namespace of the XML forms of documents, trees, commits and tags.
inline constexpr std::string_view kRepositoryNamespace = "urn:korvane:repository";

struct Attribute {
  std::string local_name;
  std::optional<std::string> namespace_uri;
  std::optional<std::string> namespace_prefix;
  std::string value;

  // Appends the JSON form (of serialized_size() bytes); reads it back at the reader's position.
  void serialize(std::string& out) const;
  std::size_t serialized_size() const;
  static json::ReadResult<Attribute> deserialize(json::Reader& in);

  friend bool operator==(const Attribute&, const Attribute&) = default;
};

struct ElementObject {
  std::string local_name;
  std::optional<std::string> namespace_uri;
  std::optional<std::string> namespace_prefix;
  std::vector<std::pair<std::string, std::string>> extra_namespaces;  // (prefix, uri)
  std::vector<Attribute> attributes;
  std::vector<ContentHash> children;
  ContentHash inclusive_hash;

  friend bool operator==(const ElementObject&, const ElementObject&) = default;
};

struct TextObject {
  std::string content;
  friend bool operator==(const TextObject&, const TextObject&) = default;
};

struct CommentObject {
  std::string content;
  friend bool operator==(const CommentObject&, const CommentObject&) = default;
};

struct PIObject {
  std::string target;
  std::optional<std::string> data;
  friend bool operator==(const PIObject&, const PIObject&) = default;
};

struct DocumentObject {
  ContentHash root;
  std::vector<ContentHash> prologue;

  // The fixed XML form whose exclusive canonical hash is the document's identity.
  std::string to_xml() const;

  friend bool operator==(const DocumentObject&, const DocumentObject&) = default;
};

struct TreeEntry {
  std::string path;
  ContentHash document;
  // Appends the JSON form (of serialized_size() bytes); reads it back at the reader's position.
  void serialize(std::string& out) const;
  std::size_t serialized_size() const;
  static json::ReadResult<TreeEntry> deserialize(json::Reader& in);

  friend bool operator==(const TreeEntry&, const TreeEntry&) = default;
};

struct TreeObject {
  std::vector<TreeEntry> entries;

  // The entries sorted by path (bytewise, stable; repeats kept).
  static TreeObject new_(std::vector<TreeEntry> entries);
  // The first entry whose path equals `path`, in stored order.
  const TreeEntry* get(std::string_view path) const;
  // The fixed XML form whose exclusive canonical hash is the tree's identity;
  // entries in stored order.
  std::string to_xml() const;

  friend bool operator==(const TreeObject&, const TreeObject&) = default;
};

struct Author {
  std::string name;
  std::string email;
  // Appends the JSON form (of serialized_size() bytes); reads it back at the reader's position.
  void serialize(std::string& out) const;
  std::size_t serialized_size() const;
  static json::ReadResult<Author> deserialize(json::Reader& in);

  friend bool operator==(const Author&, const Author&) = default;
};

struct CommitObject {
  ContentHash tree;
  std::vector<ContentHash> parents;
  Author author;
  Timestamp timestamp;
  std::string message;

  // The fixed XML form whose exclusive canonical hash is the commit's identity;
  // the timestamp cut to whole seconds.
  std::string to_xml() const;

  friend bool operator==(const CommitObject&, const CommitObject&) = default;
};

struct TagObject {
  ContentHash target;
  std::string name;
  Author tagger;
  Timestamp timestamp;
  std::string message;

  // The fixed XML form whose exclusive canonical hash is the tag's identity.
  std::string to_xml() const;

  friend bool operator==(const TagObject&, const TagObject&) = default;
};

// The case order is fixed: it is the order of the JSON form's tags.
enum class ObjectKind : std::uint8_t { Element, Text, Comment, PI, Document, Tree, Commit, Tag };

// The tagged union of the eight kinds. Variant index == ObjectKind.
class Object {
 public:
  using Variant = std::variant<ElementObject, TextObject, CommentObject, PIObject, DocumentObject,
                               TreeObject, CommitObject, TagObject>;

  Object(ElementObject v) : value_(std::move(v)) {}
  Object(TextObject v) : value_(std::move(v)) {}
  Object(CommentObject v) : value_(std::move(v)) {}
  Object(PIObject v) : value_(std::move(v)) {}
  Object(DocumentObject v) : value_(std::move(v)) {}
  Object(TreeObject v) : value_(std::move(v)) {}
  Object(CommitObject v) : value_(std::move(v)) {}
  Object(TagObject v) : value_(std::move(v)) {}

  ObjectKind kind() const { return static_cast<ObjectKind>(value_.index()); }

  // The record if the object is of that kind, else null.
  template <typename T>
  const T* as() const { return std::get_if<T>(&value_); }

  const Variant& value() const { return value_; }

  // "Text(TextObject { content: \"Hello\" })": the case name and the record
  // with its fields in declaration order; hashes in their debug form.
  std::string debug() const;

  // Appends the JSON form: compact, every member written in declaration order.
  void serialize(std::string& out) const;
  std::string serialize() const;
  // The length of the JSON form, counted without writing it.
  std::size_t serialized_size() const;
  // Reads a whole text, of which the object must make up all but surrounding
  // whitespace. A failure carries the message and where reading stopped.
  static json::ReadResult<Object> deserialize(std::string_view text);
  // Reads the object value at the reader's position inside a larger text.
  static json::ReadResult<Object> deserialize(json::Reader& in);

  friend bool operator==(const Object&, const Object&) = default;

 private:
  Variant value_;
};

// "Element", "Text", … : the case name, also the JSON tag.
std::string_view kind_name(ObjectKind kind);

}  // namespace korvane_repo::object
