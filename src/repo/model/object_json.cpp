// The JSON form of objects: the stored and transmitted form of every object.
#include <fmt/format.h>

#include <tuple>
#include <type_traits>

#include "repo/model/json_record.hpp"
#include "repo/model/object.hpp"

namespace korvane_repo::object {

namespace {

using json::defaulted;
using json::field;
using json::ReadResult;
using json::Reader;

// For a bare string that does name a kind, such as "Text" where {"Text":{...}} is needed.
constexpr std::string_view kUnitVariant = "invalid type: unit variant, expected newtype variant";

// Must equal the number of ObjectKind cases. The loops below cast 0 to 7 to the enum, and
// kind_name indexes its array without a bounds check.
constexpr std::size_t kKinds = 8;

std::string unknown_variant(std::string_view name) {
  // For `Blob` this gives: unknown variant `Blob`, expected one of `Element`, `Text`, and so on up
  // to `Tag`, in enum order.
  std::string message = fmt::format("unknown variant `{}`, expected one of ", name);
  for (std::size_t k = 0; k < kKinds; ++k)
    message += fmt::format("{}`{}`", k == 0 ? "" : ", ", kind_name(static_cast<ObjectKind>(k)));
  return message;
}

// A record's members in the order they are written, and its name in "invalid
// type" errors.
template <typename Fields>
struct Table {
  // Passed to the record reader together with the fields.
  std::string_view expected;
  Fields fields;
};
// Lets the tables below be declared without spelling out their tuple types.
template <typename Fields>
Table(std::string_view, Fields) -> Table<Fields>;

// An empty value that stands for a record type. It selects a table() overload without constructing
// a record.
template <typename Record>
using Of = std::type_identity<Record>;

// The one description of this record's JSON members. Writing, counting and reading all go through
// it, so they cannot drift apart. Renaming or moving a member here changes the stored text.
constexpr Table kElement{"struct ElementObject",
                         std::tuple{field("local_name", &ElementObject::local_name),
                                    field("namespace_uri", &ElementObject::namespace_uri),
                                    field("namespace_prefix", &ElementObject::namespace_prefix),
                                    defaulted("extra_namespaces", &ElementObject::extra_namespaces),
                                    field("attributes", &ElementObject::attributes),
                                    field("children", &ElementObject::children),
                                    field("inclusive_hash", &ElementObject::inclusive_hash)}};
constexpr Table kAttribute{"struct Attribute", std::tuple{field("local_name", &Attribute::local_name),
                                                          field("namespace_uri", &Attribute::namespace_uri),
                                                          field("namespace_prefix", &Attribute::namespace_prefix),
                                                          field("value", &Attribute::value)}};
constexpr Table kText{"struct TextObject", std::tuple{field("content", &TextObject::content)}};
constexpr Table kComment{"struct CommentObject", std::tuple{field("content", &CommentObject::content)}};
constexpr Table kPI{"struct PIObject", std::tuple{field("target", &PIObject::target), field("data", &PIObject::data)}};
constexpr Table kDocument{"struct DocumentObject", std::tuple{field("root", &DocumentObject::root),
                                                              defaulted("prologue", &DocumentObject::prologue)}};
constexpr Table kTree{"struct TreeObject", std::tuple{field("entries", &TreeObject::entries)}};
constexpr Table kTreeEntry{"struct TreeEntry",
                           std::tuple{field("path", &TreeEntry::path), field("document", &TreeEntry::document)}};
constexpr Table kCommit{"struct CommitObject",
                        std::tuple{field("tree", &CommitObject::tree), field("parents", &CommitObject::parents),
                                   field("author", &CommitObject::author),
                                   field("timestamp", &CommitObject::timestamp),
                                   field("message", &CommitObject::message)}};
constexpr Table kTag{"struct TagObject",
                     std::tuple{field("target", &TagObject::target), field("name", &TagObject::name),
                                field("tagger", &TagObject::tagger), field("timestamp", &TagObject::timestamp),
                                field("message", &TagObject::message)}};
constexpr Table kAuthor{"struct Author", std::tuple{field("name", &Author::name), field("email", &Author::email)}};

// Maps a record type to its table at compile time. A record type without an overload here fails to
// compile in write, size and read.
constexpr const auto& table(Of<ElementObject>) { return kElement; }
constexpr const auto& table(Of<Attribute>) { return kAttribute; }
constexpr const auto& table(Of<TextObject>) { return kText; }
constexpr const auto& table(Of<CommentObject>) { return kComment; }
constexpr const auto& table(Of<PIObject>) { return kPI; }
constexpr const auto& table(Of<DocumentObject>) { return kDocument; }
constexpr const auto& table(Of<TreeObject>) { return kTree; }
constexpr const auto& table(Of<TreeEntry>) { return kTreeEntry; }
constexpr const auto& table(Of<CommitObject>) { return kCommit; }
constexpr const auto& table(Of<TagObject>) { return kTag; }
constexpr const auto& table(Of<Author>) { return kAuthor; }

// Serves whole objects and the public members of Attribute, TreeEntry and Author alike, so a
// record has one JSON form wherever it is written.
template <typename Record>
void write(std::string& out, const Record& record) {
  json::write_record(out, record, table(Of<Record>{}).fields);
}

// Uses the same table as write, because the count has to match the bytes that write appends.
template <typename Record>
std::size_t size(const Record& record) {
  return json::record_size(record, table(Of<Record>{}).fields);
}

template <typename Record>
ReadResult<Record> read(Reader& in) {
  const auto& t = table(Of<Record>{});
  return json::read_record<Record>(in, t.expected, t.fields);
}

// Reads the bare record and wraps it as an Object. The error is moved into a new result, since the
// two result types differ.
template <typename Record>
ReadResult<Object> read_object(Reader& in) {
  auto record = read<Record>(in);
  if (!record) return std::unexpected(std::move(record.error()));
  return Object(std::move(*record));
}

ReadResult<Object> read_kind(Reader& in, ObjectKind kind) {
  // The record type must be known at compile time while the kind is known only at run time, so
  // each case names its type. A new kind needs a case here as well as a name, a table and an
  // overload.
  switch (kind) {
    case ObjectKind::Element: return read_object<ElementObject>(in);
    case ObjectKind::Text: return read_object<TextObject>(in);
    case ObjectKind::Comment: return read_object<CommentObject>(in);
    case ObjectKind::PI: return read_object<PIObject>(in);
    case ObjectKind::Document: return read_object<DocumentObject>(in);
    case ObjectKind::Tree: return read_object<TreeObject>(in);
    case ObjectKind::Commit: return read_object<CommitObject>(in);
    case ObjectKind::Tag: return read_object<TagObject>(in);
  }
  // Reached only with a value outside the enumeration, which kind_named does not return.
  return std::unexpected(in.error(unknown_variant("")));
}

// The match is exact and case-sensitive: "Text" gives a kind, "text" gives nullopt.
std::optional<ObjectKind> kind_named(std::string_view name) {
  for (std::size_t k = 0; k < kKinds; ++k)
    if (kind_name(static_cast<ObjectKind>(k)) == name) return static_cast<ObjectKind>(k);
  return std::nullopt;
}

}  // namespace

// Attribute, TreeEntry and Author are written without a kind tag around them. Only Object adds
// one.
void Attribute::serialize(std::string& out) const { write(out, *this); }
void TreeEntry::serialize(std::string& out) const { write(out, *this); }
void Author::serialize(std::string& out) const { write(out, *this); }
std::size_t Attribute::serialized_size() const { return size(*this); }
std::size_t TreeEntry::serialized_size() const { return size(*this); }
std::size_t Author::serialized_size() const { return size(*this); }

json::ReadResult<Attribute> Attribute::deserialize(json::Reader& in) { return read<Attribute>(in); }
json::ReadResult<TreeEntry> TreeEntry::deserialize(json::Reader& in) { return read<TreeEntry>(in); }
json::ReadResult<Author> Author::deserialize(json::Reader& in) { return read<Author>(in); }

void Object::serialize(std::string& out) const {
  // The kind is the single key of an outer object, with the record as its value, as in
  // {"Text":{"content":"Hello"}}.
  out += '{';
  json::write_string(out, kind_name(kind()));
  out += ':';
  std::visit([&](const auto& record) { write(out, record); }, value_);
  out += '}';
}

std::string Object::serialize() const {
  std::string out;
  serialize(out);
  return out;
}

std::size_t Object::serialized_size() const {
  // The 3 counts the opening brace, the colon and the closing brace. For
  // {"Text":{"content":"Hello"}} that is 3, plus 6 for the quoted tag, plus 19 for the record, 28
  // in all. Any change to serialize has to be made here too.
  return 3 + json::string_size(kind_name(kind())) + std::visit([](const auto& record) { return size(record); }, value_);
}

json::ReadResult<Object> Object::deserialize(json::Reader& in) {
  const auto next = in.peek();
  if (!next) return std::unexpected(in.error("EOF while parsing a value"));
  // A string here is an error in every case. It is still read, so that the message can tell a
  // known kind lacking its record from an unknown name, and a malformed string reports its own
  // error.
  if (*next == '"') {
    auto name = in.read_string();
    if (!name) return std::unexpected(std::move(name.error()));
    return std::unexpected(in.error(kind_named(*name) ? std::string(kUnitVariant) : unknown_variant(*name)));
  }
  if (*next != '{') return std::unexpected(in.error_at_next("expected value"));
  in.bump();
  auto name = in.read_key();
  if (!name) return std::unexpected(std::move(name.error()));
  // The key is settled before the record is read, because it decides which table the rest is read
  // with.
  const auto kind = kind_named(*name);
  if (!kind) return std::unexpected(in.error(unknown_variant(*name)));
  auto object = read_kind(in, *kind);
  if (!object) return object;
  // Just one member is allowed. In {"Text":{...},"Tag":{...}} reading stops at the comma with
  // "expected value".
  const auto close = in.peek();
  if (!close) return std::unexpected(in.error("EOF while parsing an object"));
  if (*close != '}') return std::unexpected(in.error_at_next("expected value"));
  in.bump();
  // The reader is left just past the closing brace, so a caller can go on with the text around the
  // object.
  return object;
}

json::ReadResult<Object> Object::deserialize(std::string_view text) {
  json::Reader in(text);
  auto object = deserialize(in);
  if (!object) return object;
  // The overload above stops after the object, so this check is what turns down further content.
  // Without it a text holding two objects would yield the first.
  if (auto end = in.finish(); !end) return std::unexpected(std::move(end.error()));
  return object;
}

}  // namespace korvane_repo::object
