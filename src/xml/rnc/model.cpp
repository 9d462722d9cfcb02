/*
 * Writes the schema model as RELAX NG Compact text and compares the model's recursive types.
 * Output runs from the schema through its layers to patterns and global elements, whose bodies go
 * through format_body_items. That function calls the body item writer, which comes back to it for
 * nested elements and mixed content, so a nested body is built as a string before its parent takes
 * it in. Writers hand the stream back, so a caller can test it and stop after a failure further
 * down.
 */
#include "xml/rnc/model.hpp"

#include <string_view>

#include "xml/rnc/text.hpp"
#include "xml/utf8.hpp"

namespace korvane_xml::rnc::model {

namespace {

// Counts bytes and includes the leading "# ", which leaves 78 - 2 = 76 bytes for the words of a
// line.
constexpr std::size_t kCommentWidth = 78;
// A global element whose joined body reaches this many bytes is written as a block.
constexpr std::size_t kOneLineLimit = 70;

// The separator goes before every item but the first, so an empty list writes nothing. Returning
// the stream lets a caller chain text after the list.
template <typename T, typename Separator>
std::ostream& write_joined(std::ostream& out, const std::vector<T>& items, Separator separator) {
  bool first = true;
  for (const T& item : items) {
    if (!out) break;
    if (!first) out << separator;
    first = false;
    out << item;
  }
  return out;
}

// An absent comment leaves the stream untouched, so callers that test the result go on without a
// comment and stop only when the stream has failed.
std::ostream& write_comment(std::ostream& out, const std::optional<std::string>& comment) {
  if (!comment) return out;
  for (const std::string& line : wrap_comment(*comment, kCommentWidth)) {
    if (!(out << line << '\n')) break;
  }
  return out;
}

// Holds only a reference, so use it within the expression that creates it.
struct Quoted {
  const std::string& value;
  friend std::ostream& operator<<(std::ostream& out, const Quoted& q) { return out << '"' << q.value << '"'; }
};

// std::visit needs an overload for each alternative of the variant, so a new kind of body item
// does not compile until it is handled here.
struct BodyItemWriter {
  std::ostream& out;

  void operator()(const RncAttribute& a) const { out << a; }
  void operator()(const RncElement& e) const { out << e; }
  void operator()(const RncBodyItem::Ref& r) const { out << r.name; }
  void operator()(const RncBodyItem::Choice& c) const {
    out << '(';
    // Alternatives a and b with ZeroOrMore give "(a | b)*"; the parentheses make the quantifier
    // cover the whole choice.
    write_joined(out, c.alternatives, " | ") << ')' << c.quantifier;
  }
  void operator()(const RncBodyItem::Mixed& m) const { out << "mixed { " << format_body_items(m.items) << " }"; }
  void operator()(const RncBodyItem::Datatype& d) const { out << d.name; }
  void operator()(const RncBodyItem::Empty&) const { out << "empty"; }
  void operator()(const RncBodyItem::AnyElement& a) const { out << "anyElement" << a.quantifier; }
  void operator()(const RncBodyItem::PatternText& p) const { out << "text  # pattern: " << p.pattern; }
  void operator()(const RncBodyItem::ValueChoice& v) const {
    bool first = true;
    for (const std::string& value : v.values) {
      if (!out) break;
      if (!first) out << " | ";
      first = false;
      out << Quoted{value};
    }
  }
};

}  // namespace

// This comparison and the two below are defined out of line because their vectors hold
// RncBodyItem, which is still incomplete where the header declares these structs.
bool operator==(const RncElement& a, const RncElement& b) {
  return a.prefix == b.prefix && a.name == b.name && a.body == b.body && a.quantifier == b.quantifier;
}
bool operator==(const RncBodyItem::Choice& a, const RncBodyItem::Choice& b) {
  return a.quantifier == b.quantifier && a.alternatives == b.alternatives;
}
bool operator==(const RncBodyItem::Mixed& a, const RncBodyItem::Mixed& b) { return a.items == b.items; }

std::ostream& operator<<(std::ostream& out, RncQuantifier quantifier) {
  switch (quantifier) {
    case RncQuantifier::One: return out;
    case RncQuantifier::Optional: return out << '?';
    case RncQuantifier::ZeroOrMore: return out << '*';
    case RncQuantifier::OneOrMore: return out << '+';
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, const RncNamespace& ns) {
  return out << "namespace " << ns.prefix << " = " << Quoted{ns.uri};
}

std::ostream& operator<<(std::ostream& out, const RncAttribute& a) {
  out << "attribute " << a.name << " { " << a.datatype << " }" << a.quantifier;
  if (a.default_value) out << "  # default: " << *a.default_value;
  return out;
}

std::ostream& operator<<(std::ostream& out, const RncElement& e) {
  return out << "element " << e.prefix << ':' << e.name << " { " << format_body_items(e.body) << " }" << e.quantifier;
}

std::ostream& operator<<(std::ostream& out, const RncBodyItem& item) {
  std::visit(BodyItemWriter{out}, item.value);
  return out;
}

// Values are joined without quotes, unlike those of a ValueChoice, since the whole line is a
// comment.
std::ostream& operator<<(std::ostream& out, const RncEnumSummary& s) {
  out << "# " << s.name << ": ";
  return write_joined(out, s.values, " | ");
}

std::ostream& operator<<(std::ostream& out, const RncPattern& p) {
  if (!write_comment(out, p.comment)) return out;
  return out << p.name << " = " << format_body_items(p.body);
}

std::ostream& operator<<(std::ostream& out, const RncGlobalElement& e) {
  if (!write_comment(out, e.comment)) return out;
  const std::string qname = e.prefix + ':' + e.name;
  const std::string body = format_body_items(e.body);
  // Only the joined body is measured, not the name or braces: 69 bytes stay on one line, 70 open a
  // block.
  if (body.size() < kOneLineLimit) return out << qname << " = element " << qname << " { " << body << " }";
  out << qname << " = element " << qname << " {\n";
  for (const RncBodyItem& item : e.body) {
    if (!(out << "  " << item << '\n')) return out;
  }
  return out << '}';
}

std::ostream& operator<<(std::ostream& out, const RncLayer& layer) {
  out << "# " << std::string(50, '=') << '\n';
  out << "# " << text::to_upper(layer.name) << " LAYER (" << layer.prefix << ":)\n";
  if (!write_comment(out, layer.description)) return out;
  out << '\n';
  for (const RncPattern& p : layer.patterns) {
    if (!(out << p << "\n\n")) return out;
  }
  for (const RncGlobalElement& e : layer.elements) {
    if (!(out << e << "\n\n")) return out;
  }
  for (const RncEnumSummary& s : layer.enums) {
    if (!(out << s << '\n')) return out;
  }
  // Patterns and elements each bring their own blank line, but enum summaries follow one another
  // directly, so the gap before the next layer is added once here.
  if (!layer.enums.empty()) out << '\n';
  return out;
}

std::ostream& operator<<(std::ostream& out, const RncSchema& schema) {
  for (const std::string& line : schema.header) {
    if (!(out << "# " << line << '\n')) return out;
  }
  out << '\n';
  for (const RncNamespace& ns : schema.namespaces) {
    if (!(out << ns << '\n')) return out;
  }
  out << '\n';
  for (const RncLayer& layer : schema.layers) {
    if (!(out << layer)) return out;
  }
  return out;
}

std::vector<std::string> wrap_comment(std::string_view text, std::size_t width) {
  // A width of 2 or less is used whole, because the unsigned subtraction would otherwise give 0 or
  // wrap round to a huge value.
  const std::size_t content_width = width > 2 ? width - 2 : width;
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    const std::string_view piece = utf8::trim_white_space(text.substr(start, end == std::string_view::npos ? end : end - start));
    // Blank lines are kept as bare comment lines: "a\n\nb" gives three lines, and an empty text
    // still gives one.
    if (piece.empty()) {
      lines.emplace_back("# ");
    } else {
      std::string current;
      for (const std::string_view word : text::split_words(piece)) {
        // A word is never split. One longer than content_width gets a line of its own, which then
        // exceeds the width.
        if (current.empty()) {
          current = word;
        } else if (current.size() + 1 + word.size() <= content_width) {
          current += ' ';
          current += word;
        } else {
          lines.push_back("# " + current);
          current = word;
        }
      }
      if (!current.empty()) lines.push_back("# " + current);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

// Nested bodies recurse through here, so stack use grows with the depth of the model.
std::string format_body_items(const std::vector<RncBodyItem>& items) {
  std::ostringstream out;
  write_joined(out, items, ", ");
  return std::move(out).str();
}

}  // namespace korvane_xml::rnc::model
