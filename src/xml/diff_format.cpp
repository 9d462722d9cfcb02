// Text and JSON forms of a diff.
#include <fmt/format.h>

#include "xml/diff.hpp"
#include "xml/overloaded.hpp"

namespace korvane_xml::diff {

namespace {

// Adds the quotes only: quotes or backslashes inside the text are not escaped, unlike in
// JsonWriter::write_string.
std::string in_quotes(std::string_view text) { return fmt::format("\"{}\"", text); }

// A missing old value is tested first and means added, then a missing new value means removed.
// Past both tests the two optionals are known to be set, so the last line may dereference them.
// The added case uses value_or, so a change with neither value still prints, as (added) "".
std::string attribute_line(const AttributeChanged& c) {
  const std::string where = fmt::format("  ~ {}/@{}: ", c.path.to_string(), c.name);
  if (!c.old_value) return where + "(added) " + in_quotes(c.new_value.value_or(""));
  if (!c.new_value) return where + in_quotes(*c.old_value) + " (removed)";
  return where + in_quotes(*c.old_value) + " -> " + in_quotes(*c.new_value);
}

// Gives two lines without a final newline, which display(const XmlDiff&) supplies. Values go in
// verbatim, so line breaks inside them show up in the output.
std::string content_lines(const XmlPath& path, std::string_view what, const std::string& old_value,
                          const std::string& new_value) {
  return fmt::format("  ~ {}\n    {}: \"{}\" -> \"{}\"", path.to_string(), what, old_value, new_value);
}

// A small JSON writer: the diff's JSON holds only objects, arrays, strings and null.
class JsonWriter {
 public:
  JsonWriter& begin_object() { return open('{'); }
  JsonWriter& end_object() { return close('}'); }
  JsonWriter& begin_array() { return open('['); }
  JsonWriter& end_array() { return close(']'); }

  JsonWriter& key(std::string_view name) {
    separate();
    write_string(name);
    out_ += ':';
    after_key_ = true;
    return *this;
  }
  JsonWriter& value(std::string_view text) {
    separate();
    write_string(text);
    return *this;
  }
  // Keeps an absent value apart from an empty one: nullopt becomes null, while an empty string
  // becomes "".
  JsonWriter& nullable(const std::optional<std::string>& text) {
    if (text) return value(*text);
    separate();
    out_ += "null";
    return *this;
  }

  // Moves the text out, so call it last, once every container is closed.
  std::string take() { return std::move(out_); }

 private:
  // The separator comes before the bracket because the container is itself an element of its
  // parent. Setting first_ afterwards lets its own first member go without a comma.
  JsonWriter& open(char c) {
    separate();
    out_ += c;
    first_ = true;
    return *this;
  }
  // One flag is enough for any nesting depth: a container that has just closed was an element of
  // its parent, so the parent is no longer at its first. This also holds after an empty container.
  JsonWriter& close(char c) {
    out_ += c;
    first_ = false;
    return *this;
  }
  // A comma before every member or element but the first.
  void separate() {
    // A value right after its key takes no comma. For key("a").value("1").key("b") the calls add
    // nothing, nothing, then a comma, giving "a":"1","b":.
    if (after_key_) {
      after_key_ = false;
    } else if (!first_) {
      out_ += ',';
    }
    first_ = false;
  }

  void write_string(std::string_view text) {
    out_ += '"';
    for (const char ch : text) {
      switch (ch) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\b': out_ += "\\b"; break;
        case '\f': out_ += "\\f"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        default:
          if (static_cast<unsigned char>(ch) < 0x20)
            out_ += fmt::format("\\u{:04x}", static_cast<unsigned>(ch));
          else
            out_ += ch;
      }
    }
    out_ += '"';
  }

  std::string out_;
  bool first_ = true;
  bool after_key_ = false;
};

// Writes one complete object, either as the whole document or as an array element; the writer's
// state decides whether a comma goes first.
void write_change(JsonWriter& w, const XmlChange& change) {
  w.begin_object();
  std::visit(Overloaded{
                 [&](const ElementAdded& c) {
                   w.key("type").value("element_added").key("path").value(c.path.to_string());
                   w.key("content").value(c.content);
                 },
                 [&](const ElementRemoved& c) {
                   w.key("type").value("element_removed").key("path").value(c.path.to_string());
                   w.key("content").value(c.content);
                 },
                 [&](const AttributeChanged& c) {
                   w.key("type").value("attribute_changed").key("path").value(c.path.to_string());
                   w.key("name").value(c.name).key("old").nullable(c.old_value).key("new").nullable(c.new_value);
                 },
                 [&](const TextChanged& c) {
                   w.key("type").value("text_changed").key("path").value(c.path.to_string());
                   w.key("old").value(c.old_value).key("new").value(c.new_value);
                 },
                 [&](const CommentChanged& c) {
                   w.key("type").value("comment_changed").key("path").value(c.path.to_string());
                   w.key("old").value(c.old_value).key("new").value(c.new_value);
                 },
             },
             change);
  w.end_object();
}

}  // namespace

// Added and removed elements show only their path; their content appears in the JSON form alone.
std::string display(const XmlChange& change) {
  return std::visit(
      Overloaded{
          [](const ElementAdded& c) { return "  + " + c.path.to_string(); },
          [](const ElementRemoved& c) { return "  - " + c.path.to_string(); },
          [](const AttributeChanged& c) { return attribute_line(c); },
          [](const TextChanged& c) { return content_lines(c.path, "text", c.old_value, c.new_value); },
          [](const CommentChanged& c) { return content_lines(c.path, "comment", c.old_value, c.new_value); },
      },
      change);
}

// An empty diff gives an empty string.
std::string display(const XmlDiff& diff) {
  std::string out;
  for (const XmlChange& change : diff.changes) (out += display(change)) += '\n';
  return out;
}

std::string to_json(const XmlChange& change) {
  JsonWriter w;
  write_change(w, change);
  return w.take();
}

// An empty diff gives {"changes":[]}. The same writer goes through the whole loop, since its state
// puts the commas between changes.
std::string to_json(const XmlDiff& diff) {
  JsonWriter w;
  w.begin_object().key("changes").begin_array();
  for (const XmlChange& change : diff.changes) write_change(w, change);
  w.end_array().end_object();
  return w.take();
}

}  // namespace korvane_xml::diff
