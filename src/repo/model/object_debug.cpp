// Debug forms: a case name with its record in parentheses, a record as its
// type name and each field as name and value in declaration order.
#include <fmt/format.h>

#include "repo/model/debug.hpp"
#include "repo/model/object.hpp"

namespace korvane_repo::object {

namespace {

using debug::quoted;

std::string show(const std::string& s) { return quoted(s); }
std::string show(const ContentHash& h) { return h.debug(); }
// Unquoted, with any fraction of a second kept, unlike the XML forms.
std::string show(Timestamp ts) { return timestamp::format_rfc3339(ts); }
// A missing value prints as None and an empty string as Some with empty quotes, so the two stay
// distinct.
std::string show(const std::optional<std::string>& s) { return s ? "Some(" + quoted(*s) + ")" : "None"; }
std::string show(const std::pair<std::string, std::string>& p) {
  return "(" + quoted(p.first) + ", " + quoted(p.second) + ")";
}
// Declared ahead of the templates below. Their calls to show see only overloads declared before
// them, as argument-dependent lookup does not search this unnamed namespace. A new record type
// held in a vector or in a field needs its declaration here too.
std::string show(const Attribute& a);
std::string show(const TreeEntry& e);
std::string show(const Author& a);

template <typename T>
std::string show(const std::vector<T>& items) {
  // An empty vector gives "[]", and two items give "[a, b]" with no trailing separator.
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i == 0 ? "" : ", ") + show(items[i]);
  return out + "]";
}

// "Type { a: 1, b: 2 }" from name/value pairs.
class RecordForm {
 public:
  // The brace goes out without a space after it. The first field adds that space, so a record with
  // no fields closes as "Type {}".
  explicit RecordForm(std::string_view type) : out_(type) { out_ += " {"; }
  template <typename T>
  RecordForm& field(std::string_view name, const T& value) {
    // Each field writes the separator before itself, which is why first_ must be cleared here and
    // not in done().
    out_ += first_ ? " " : ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    out_ += show(value);
    return *this;
  }
  // Returns a new string and leaves the builder as it was.
  std::string done() const { return out_ + (first_ ? "}" : " }"); }

 private:
  std::string out_;
  bool first_ = true;
};

std::string show(const Attribute& a) {
  // The builder is a temporary that lives to the end of the full expression. field() hands back a
  // reference to it and done() returns a string by value, so the result does not depend on the
  // temporary.
  return RecordForm("Attribute")
      .field("local_name", a.local_name)
      .field("namespace_uri", a.namespace_uri)
      .field("namespace_prefix", a.namespace_prefix)
      .field("value", a.value)
      .done();
}

std::string show(const TreeEntry& e) {
  return RecordForm("TreeEntry").field("path", e.path).field("document", e.document).done();
}

std::string show(const Author& a) { return RecordForm("Author").field("name", a.name).field("email", a.email).done(); }

// The order of the calls is the printed order. Nothing ties it to the struct, so a member added
// there must be added here by hand.
std::string show(const ElementObject& e) {
  return RecordForm("ElementObject")
      .field("local_name", e.local_name)
      .field("namespace_uri", e.namespace_uri)
      .field("namespace_prefix", e.namespace_prefix)
      .field("extra_namespaces", e.extra_namespaces)
      .field("attributes", e.attributes)
      .field("children", e.children)
      .field("inclusive_hash", e.inclusive_hash)
      .done();
}

std::string show(const TextObject& t) { return RecordForm("TextObject").field("content", t.content).done(); }
std::string show(const CommentObject& c) { return RecordForm("CommentObject").field("content", c.content).done(); }
std::string show(const PIObject& pi) {
  return RecordForm("PIObject").field("target", pi.target).field("data", pi.data).done();
}
std::string show(const DocumentObject& d) {
  return RecordForm("DocumentObject").field("root", d.root).field("prologue", d.prologue).done();
}
std::string show(const TreeObject& t) { return RecordForm("TreeObject").field("entries", t.entries).done(); }

std::string show(const CommitObject& c) {
  return RecordForm("CommitObject")
      .field("tree", c.tree)
      .field("parents", c.parents)
      .field("author", c.author)
      .field("timestamp", c.timestamp)
      .field("message", c.message)
      .done();
}

std::string show(const TagObject& t) {
  return RecordForm("TagObject")
      .field("target", t.target)
      .field("name", t.name)
      .field("tagger", t.tagger)
      .field("timestamp", t.timestamp)
      .field("message", t.message)
      .done();
}

}  // namespace

std::string Object::debug() const {
  // The visit picks the show overload by the record's static type, so every alternative of the
  // variant needs one for this to compile. The name in front comes from the variant index by way
  // of kind().
  return std::string(kind_name(kind())) + "(" + std::visit([](const auto& record) { return show(record); }, value_) +
         ")";
}

}  // namespace korvane_repo::object
