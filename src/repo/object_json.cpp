// The JSON form of objects: the stored and transmitted form of every object.
#include <fmt/format.h>

#include <array>

#include "repo/object.hpp"

namespace korvane_repo::object {

namespace {

using json::ReadResult;
using json::Reader;

constexpr std::string_view kExpectString = "a string";
constexpr std::string_view kExpectSequence = "a sequence";
constexpr std::string_view kExpectPair = "a tuple of size 2";
constexpr std::string_view kExpectTimestamp = "an RFC 3339 formatted date and time string";
constexpr std::string_view kUnitVariant = "invalid type: unit variant, expected newtype variant";

// Kinds are walked by casting 0 to 7 to ObjectKind, so this must equal the number of enumerators,
// and they must be numbered from 0 without gaps.
constexpr std::size_t kKinds = 8;

// The names come out in the numeric order of the enumerators, so reordering them changes the
// message text.
std::string unknown_variant(std::string_view name) {
  std::string message = fmt::format("unknown variant `{}`, expected one of ", name);
  for (std::size_t k = 0; k < kKinds; ++k)
    message += fmt::format("{}`{}`", k == 0 ? "" : ", ", kind_name(static_cast<ObjectKind>(k)));
  return message;
}

// ---- writing

// Writes "{", each member as "name":value with commas between, then "}".
class RecordWriter {
 public:
  // The braces follow the writer's lifetime: the closing one is appended when the writer goes out
  // of scope. `out` must outlive it, and text for an enclosing value may be appended only after
  // that.
  explicit RecordWriter(std::string& out) : out_(out) { out_ += '{'; }
  ~RecordWriter() { out_ += '}'; }
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  // Writes the member name; the caller writes the value next.
  std::string& key(std::string_view name) {
    // The flag belongs to this writer alone, so a nested record with its own writer places its
    // commas independently.
    if (!first_) out_ += ',';
    first_ = false;
    json::write_string(out_, name);
    out_ += ':';
    return out_;
  }

 private:
  std::string& out_;
  bool first_ = true;
};

// An absent string is written as null and keeps its member in the record; optional_string reads
// that null back as absent.
void write_optional(std::string& out, const std::optional<std::string>& value) {
  if (value)
    json::write_string(out, *value);
  else
    out += "null";
}

// The quoted prefixed form, written in place: no temporary strings.
void write_hash(std::string& out, const ContentHash& hash) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += '"';
  out += korvane_xml::hash::kPrefix;
  const std::size_t at = out.size();
  out.resize(at + 2 * hash.bytes().size());
  // Taken after the resize, which may move the buffer. Each byte fills two places: 0x3f gives '3'
  // from its high four bits and 'f' from its low four.
  char* digit = out.data() + at;
  for (const std::uint8_t byte : hash.bytes()) {
    *digit++ = kDigits[byte >> 4];
    *digit++ = kDigits[byte & 0xf];
  }
  out += '"';
}

// An empty list gives "[]". write_one must append exactly one JSON value, since the commas are
// placed here by index.
template <typename T, typename WriteOne>
void write_list(std::string& out, const std::vector<T>& items, WriteOne write_one) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += ',';
    write_one(out, items[i]);
  }
  out += ']';
}

void write_hashes(std::string& out, const std::vector<ContentHash>& hashes) { write_list(out, hashes, write_hash); }

template <typename Record>
void write_records(std::string& out, const std::vector<Record>& records) {
  write_list(out, records, [](std::string& o, const Record& r) { r.serialize(o); });
}

void write_timestamp(std::string& out, Timestamp ts) { json::write_string(out, timestamp::format_rfc3339(ts)); }

// The visit in Object::serialize picks among these write_record overloads by record type. The
// order of the key calls fixes the order of members in the text, and optional members are written
// even when absent, so a record type has one layout.
void write_record(std::string& out, const ElementObject& e) {
  RecordWriter w(out);
  json::write_string(w.key("local_name"), e.local_name);
  write_optional(w.key("namespace_uri"), e.namespace_uri);
  write_optional(w.key("namespace_prefix"), e.namespace_prefix);
  write_list(w.key("extra_namespaces"), e.extra_namespaces,
             [](std::string& o, const std::pair<std::string, std::string>& pair) {
               // A pair is written as a two-element array, the form namespace_pair reads back.
               o += '[';
               json::write_string(o, pair.first);
               o += ',';
               json::write_string(o, pair.second);
               o += ']';
             });
  write_records(w.key("attributes"), e.attributes);
  write_hashes(w.key("children"), e.children);
  write_hash(w.key("inclusive_hash"), e.inclusive_hash);
}

// The temporary writer lives until the end of the full expression, so its closing brace is
// appended after the content string and not before it.
void write_record(std::string& out, const TextObject& t) { json::write_string(RecordWriter(out).key("content"), t.content); }

void write_record(std::string& out, const CommentObject& c) {
  json::write_string(RecordWriter(out).key("content"), c.content);
}

void write_record(std::string& out, const PIObject& pi) {
  RecordWriter w(out);
  json::write_string(w.key("target"), pi.target);
  write_optional(w.key("data"), pi.data);
}

void write_record(std::string& out, const DocumentObject& d) {
  RecordWriter w(out);
  write_hash(w.key("root"), d.root);
  write_hashes(w.key("prologue"), d.prologue);
}

void write_record(std::string& out, const TreeObject& t) { write_records(RecordWriter(out).key("entries"), t.entries); }

void write_record(std::string& out, const CommitObject& c) {
  RecordWriter w(out);
  write_hash(w.key("tree"), c.tree);
  write_hashes(w.key("parents"), c.parents);
  // The nested record goes into the same string, and its own writer has closed its brace before
  // the next key is written.
  c.author.serialize(w.key("author"));
  write_timestamp(w.key("timestamp"), c.timestamp);
  json::write_string(w.key("message"), c.message);
}

void write_record(std::string& out, const TagObject& t) {
  RecordWriter w(out);
  write_hash(w.key("target"), t.target);
  json::write_string(w.key("name"), t.name);
  t.tagger.serialize(w.key("tagger"));
  write_timestamp(w.key("timestamp"), t.timestamp);
  json::write_string(w.key("message"), t.message);
}

// ---- reading

template <typename T>
ReadResult<void> into(T& out, ReadResult<T> value) {
  // On failure `out` keeps its former value and the error is passed on. This lets a table entry
  // read a value and store it in one expression.
  if (!value) return std::unexpected(std::move(value.error()));
  out = std::move(*value);
  return {};
}

ReadResult<std::string> string_value(Reader& in) { return in.read_string(kExpectString); }

// Null and a string are both accepted. A member left out altogether never gets here and stays
// absent through the default of the record.
ReadResult<std::optional<std::string>> optional_string(Reader& in) {
  auto null = in.read_null();
  if (!null) return std::unexpected(std::move(null.error()));
  if (*null) return std::nullopt;
  auto text = in.read_string(kExpectString);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::move(*text);
}

ReadResult<ContentHash> hash_value(Reader& in) {
  auto text = in.read_string(kExpectString);
  if (!text) return std::unexpected(std::move(text.error()));
  auto hash = ContentHash::from_str(*text);
  // The string may be well-formed JSON and still not be a hash; the message of from_str is then
  // wrapped by the reader, so it fails like any other read error.
  if (!hash) return std::unexpected(in.error(hash.error().display()));
  return *hash;
}

// read_array runs the callback at each element, and read_one must consume exactly that one value.
// When the read fails, the items gathered so far are dropped and only the error is returned.
template <typename T, typename ReadOne>
ReadResult<std::vector<T>> list_value(Reader& in, std::string_view expected, ReadOne read_one) {
  std::vector<T> items;
  auto read = in.read_array(expected, [&]() -> ReadResult<void> {
    auto item = read_one(in);
    if (!item) return std::unexpected(std::move(item.error()));
    items.push_back(std::move(*item));
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return items;
}

ReadResult<std::vector<ContentHash>> hash_list(Reader& in) { return list_value<ContentHash>(in, kExpectSequence, hash_value); }

template <typename Record>
ReadResult<std::vector<Record>> record_list(Reader& in) {
  return list_value<Record>(in, kExpectSequence, Record::deserialize);
}

ReadResult<std::pair<std::string, std::string>> namespace_pair(Reader& in) {
  std::pair<std::string, std::string> pair;
  std::size_t count = 0;
  auto read = in.read_array(kExpectPair, [&]() -> ReadResult<void> {
    const std::size_t index = count++;
    // Extra elements are skipped instead of refused at once, so that the count is complete for the
    // message: ["a","b","c"] ends with "invalid length 3, expected a tuple of size 2".
    if (index >= 2) return in.skip_value();
    return into(index == 0 ? pair.first : pair.second, string_value(in));
  });
  if (!read) return std::unexpected(std::move(read.error()));
  // Short arrays are caught here too: with one element, count is 1 and pair.second was never
  // filled.
  if (count != 2) return std::unexpected(in.error(fmt::format("invalid length {}, expected {}", count, kExpectPair)));
  return pair;
}

ReadResult<Timestamp> timestamp_value(Reader& in) {
  // The expectation text goes with the string read; a string that is read but does not parse fails
  // with the text of its ParseError instead.
  auto text = in.read_string(kExpectTimestamp);
  if (!text) return std::unexpected(std::move(text.error()));
  auto ts = timestamp::parse_rfc3339(*text);
  if (!ts) return std::unexpected(in.error(std::string(timestamp::message(ts.error()))));
  return *ts;
}

// One member of a record: its name, whether reading fails without it, and
// how its value is read into the record.
template <typename Record>
struct Field {
  // Compared whole with the key, so a name that differs in case counts as unknown.
  std::string_view name;
  bool required;
  // A plain function pointer, so the lambdas in the tables can capture nothing. Each must consume
  // exactly the member's value, leaving the reader ready for what follows it.
  ReadResult<void> (*read)(Reader&, Record&);
};

// Members in any order; unknown members skipped, repeated ones refused, and
// at the closing brace the first missing required member in table order.
template <typename Record, std::size_t N>
ReadResult<Record> read_record(Reader& in, std::string_view type_name, const std::array<Field<Record>, N>& fields) {
  // Members that never appear keep the defaults of this record, which is what an optional member
  // left out reads as.
  Record record{};
  // One flag for each table row, used for both the duplicate check and the missing check.
  std::array<bool, N> seen{};
  auto read = in.read_object(fmt::format("struct {}", type_name), [&](std::string key) -> ReadResult<void> {
    for (std::size_t i = 0; i < N; ++i) {
      if (fields[i].name != key) continue;
      // Tested before the value is read, so a repeat is refused even when its value is null or
      // equal to the first.
      if (seen[i]) return std::unexpected(in.error(fmt::format("duplicate field `{}`", key)));
      seen[i] = true;
      return fields[i].read(in, record);
    }
    // The value of an unknown member still has to be consumed, or the reader would look for the
    // next member in the middle of it. Unknown names are not remembered, so repeating one is no
    // error.
    return in.skip_value();
  });
  if (!read) return std::unexpected(std::move(read.error()));
  // Only a fully read object can be judged incomplete. With kAuthorFields, {"name":"x"} leaves
  // `seen` as {true, false} and fails with "missing field `email`".
  for (std::size_t i = 0; i < N; ++i)
    if (fields[i].required && !seen[i])
      return std::unexpected(in.error(fmt::format("missing field `{}`", fields[i].name)));
  return record;
}

// In this table and those below, the names must match the keys the writing side uses. A mismatch
// on a required member makes written objects fail to read, while one on an optional member loses
// its value silently, because unknown members are skipped. Row order decides only which missing
// member is reported first.
const std::array<Field<ElementObject>, 7> kElementFields{{
    {"local_name", true, [](Reader& in, ElementObject& e) { return into(e.local_name, string_value(in)); }},
    {"namespace_uri", false, [](Reader& in, ElementObject& e) { return into(e.namespace_uri, optional_string(in)); }},
    {"namespace_prefix", false,
     [](Reader& in, ElementObject& e) { return into(e.namespace_prefix, optional_string(in)); }},
    {"extra_namespaces", false,
     [](Reader& in, ElementObject& e) {
       return into(e.extra_namespaces,
                   list_value<std::pair<std::string, std::string>>(in, kExpectSequence, namespace_pair));
     }},
    {"attributes", true, [](Reader& in, ElementObject& e) { return into(e.attributes, record_list<Attribute>(in)); }},
    {"children", true, [](Reader& in, ElementObject& e) { return into(e.children, hash_list(in)); }},
    {"inclusive_hash", true, [](Reader& in, ElementObject& e) { return into(e.inclusive_hash, hash_value(in)); }},
}};

// The namespace members may be null or left out, but "value" must be present even when the
// attribute is empty.
const std::array<Field<Attribute>, 4> kAttributeFields{{
    {"local_name", true, [](Reader& in, Attribute& a) { return into(a.local_name, string_value(in)); }},
    {"namespace_uri", false, [](Reader& in, Attribute& a) { return into(a.namespace_uri, optional_string(in)); }},
    {"namespace_prefix", false, [](Reader& in, Attribute& a) { return into(a.namespace_prefix, optional_string(in)); }},
    {"value", true, [](Reader& in, Attribute& a) { return into(a.value, string_value(in)); }},
}};

const std::array<Field<TextObject>, 1> kTextFields{{
    {"content", true, [](Reader& in, TextObject& t) { return into(t.content, string_value(in)); }},
}};

const std::array<Field<CommentObject>, 1> kCommentFields{{
    {"content", true, [](Reader& in, CommentObject& c) { return into(c.content, string_value(in)); }},
}};

// A missing "data" and a null one give the same record, so the difference does not survive reading
// and writing again.
const std::array<Field<PIObject>, 2> kPIFields{{
    {"target", true, [](Reader& in, PIObject& pi) { return into(pi.target, string_value(in)); }},
    {"data", false, [](Reader& in, PIObject& pi) { return into(pi.data, optional_string(in)); }},
}};

// A document without "prologue" reads with an empty list, although the writer puts the member out
// even when it is empty.
const std::array<Field<DocumentObject>, 2> kDocumentFields{{
    {"root", true, [](Reader& in, DocumentObject& d) { return into(d.root, hash_value(in)); }},
    {"prologue", false, [](Reader& in, DocumentObject& d) { return into(d.prologue, hash_list(in)); }},
}};

// Entries are read through TreeEntry::deserialize and keep the order they have in the text.
const std::array<Field<TreeObject>, 1> kTreeFields{{
    {"entries", true, [](Reader& in, TreeObject& t) { return into(t.entries, record_list<TreeEntry>(in)); }},
}};

const std::array<Field<TreeEntry>, 2> kTreeEntryFields{{
    {"path", true, [](Reader& in, TreeEntry& e) { return into(e.path, string_value(in)); }},
    {"document", true, [](Reader& in, TreeEntry& e) { return into(e.document, hash_value(in)); }},
}};

// "parents" is required even for a commit that has none: the writer gives it as an empty list, and
// leaving it out is an error.
const std::array<Field<CommitObject>, 5> kCommitFields{{
    {"tree", true, [](Reader& in, CommitObject& c) { return into(c.tree, hash_value(in)); }},
    {"parents", true, [](Reader& in, CommitObject& c) { return into(c.parents, hash_list(in)); }},
    {"author", true, [](Reader& in, CommitObject& c) { return into(c.author, Author::deserialize(in)); }},
    {"timestamp", true, [](Reader& in, CommitObject& c) { return into(c.timestamp, timestamp_value(in)); }},
    {"message", true, [](Reader& in, CommitObject& c) { return into(c.message, string_value(in)); }},
}};

const std::array<Field<TagObject>, 5> kTagFields{{
    {"target", true, [](Reader& in, TagObject& t) { return into(t.target, hash_value(in)); }},
    {"name", true, [](Reader& in, TagObject& t) { return into(t.name, string_value(in)); }},
    {"tagger", true, [](Reader& in, TagObject& t) { return into(t.tagger, Author::deserialize(in)); }},
    {"timestamp", true, [](Reader& in, TagObject& t) { return into(t.timestamp, timestamp_value(in)); }},
    {"message", true, [](Reader& in, TagObject& t) { return into(t.message, string_value(in)); }},
}};

// Serves both the "author" of a commit and the "tagger" of a tag, so a change here alters the form
// of both.
const std::array<Field<Author>, 2> kAuthorFields{{
    {"name", true, [](Reader& in, Author& a) { return into(a.name, string_value(in)); }},
    {"email", true, [](Reader& in, Author& a) { return into(a.email, string_value(in)); }},
}};

// Wraps the typed record in an Object, so that the cases of the switch below share one return
// type. Record and N are deduced from the table.
template <typename Record, std::size_t N>
ReadResult<Object> read_kind(Reader& in, std::string_view type_name, const std::array<Field<Record>, N>& fields) {
  auto record = read_record(in, type_name, fields);
  if (!record) return std::unexpected(std::move(record.error()));
  return Object(std::move(*record));
}

// The table passed in each case decides which record type is built; the type name serves the
// reader's messages, reaching read_object as "struct TagObject" for a tag.
ReadResult<Object> read_kind(Reader& in, ObjectKind kind) {
  switch (kind) {
    case ObjectKind::Element: return read_kind(in, "ElementObject", kElementFields);
    case ObjectKind::Text: return read_kind(in, "TextObject", kTextFields);
    case ObjectKind::Comment: return read_kind(in, "CommentObject", kCommentFields);
    case ObjectKind::PI: return read_kind(in, "PIObject", kPIFields);
    case ObjectKind::Document: return read_kind(in, "DocumentObject", kDocumentFields);
    case ObjectKind::Tree: return read_kind(in, "TreeObject", kTreeFields);
    case ObjectKind::Commit: return read_kind(in, "CommitObject", kCommitFields);
    case ObjectKind::Tag: return read_kind(in, "TagObject", kTagFields);
  }
  // Covers a value outside the cases above. kind_named gives none as long as kKinds matches the
  // enumerators.
  return std::unexpected(in.error(unknown_variant("")));
}

// Searches through kind_name instead of a second list, so reading and writing share one set of
// names. The match is exact.
std::optional<ObjectKind> kind_named(std::string_view name) {
  for (std::size_t k = 0; k < kKinds; ++k)
    if (kind_name(static_cast<ObjectKind>(k)) == name) return static_cast<ObjectKind>(k);
  return std::nullopt;
}

}  // namespace

void Attribute::serialize(std::string& out) const {
  RecordWriter w(out);
  json::write_string(w.key("local_name"), local_name);
  write_optional(w.key("namespace_uri"), namespace_uri);
  write_optional(w.key("namespace_prefix"), namespace_prefix);
  json::write_string(w.key("value"), value);
}

void TreeEntry::serialize(std::string& out) const {
  RecordWriter w(out);
  json::write_string(w.key("path"), path);
  write_hash(w.key("document"), document);
}

void Author::serialize(std::string& out) const {
  RecordWriter w(out);
  json::write_string(w.key("name"), name);
  json::write_string(w.key("email"), email);
}

json::ReadResult<Attribute> Attribute::deserialize(json::Reader& in) {
  return read_record(in, "Attribute", kAttributeFields);
}

json::ReadResult<TreeEntry> TreeEntry::deserialize(json::Reader& in) {
  return read_record(in, "TreeEntry", kTreeEntryFields);
}

json::ReadResult<Author> Author::deserialize(json::Reader& in) { return read_record(in, "Author", kAuthorFields); }

// Wraps the record in an object whose single member is named for the kind. The reader thus learns
// the kind, and with it the field table, before it meets the record.
void Object::serialize(std::string& out) const {
  RecordWriter w(out);
  // This is `out` itself, returned after the name and colon are written. The record's braces are
  // both in place before `w` adds the outer closing one.
  std::string& value = w.key(kind_name(kind()));
  std::visit([&](const auto& record) { write_record(value, record); }, value_);
}

std::string Object::serialize() const {
  std::string out;
  serialize(out);
  return out;
}

// Reads one object and leaves the reader just past its closing brace, so what follows is for the
// caller to handle. The kind's name comes first, then read_kind takes the record, then the outer
// brace is checked.
json::ReadResult<Object> Object::deserialize(json::Reader& in) {
  const auto next = in.peek();
  if (!next) return std::unexpected(in.error("EOF while parsing a value"));
  // A bare string is an error either way and is read only to choose the message: a known kind
  // lacks its record, while another name is an unknown variant.
  if (*next == '"') {
    auto name = in.read_string();
    if (!name) return std::unexpected(std::move(name.error()));
    return std::unexpected(in.error(kind_named(*name) ? std::string(kUnitVariant) : unknown_variant(*name)));
  }
  if (*next != '{') return std::unexpected(in.error_at_next("expected value"));
  // The outer object is taken apart by hand, not through read_object, because it holds exactly one
  // member and the name of that member picks the type of the value.
  in.bump();
  auto name = in.read_key();
  if (!name) return std::unexpected(std::move(name.error()));
  const auto kind = kind_named(*name);
  if (!kind) return std::unexpected(in.error(unknown_variant(*name)));
  auto object = read_kind(in, *kind);
  if (!object) return object;
  const auto close = in.peek();
  if (!close) return std::unexpected(in.error("EOF while parsing an object"));
  // A comma here would start a second member, which is refused even if its name is a valid kind.
  if (*close != '}') return std::unexpected(in.error_at_next("expected value"));
  in.bump();
  return object;
}

json::ReadResult<Object> Object::deserialize(std::string_view text) {
  json::Reader in(text);
  auto object = deserialize(in);
  if (!object) return object;
  // The overload above stops after the object, so text left behind it has to be checked here,
  // where the object should be the whole input.
  if (auto end = in.finish(); !end) return std::unexpected(std::move(end.error()));
  return object;
}

}  // namespace korvane_repo::object
