// In-memory model of a schema in RELAX NG Compact notation and its display
// text. Plain values: each owns its strings and lists, in output order.
//
// Display is `operator<<` on a std::ostream: it writes the value's own text
// only (no trailing line break, except where a type's text spans lines) and
// stops at once when the stream fails; the caller checks the stream.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

namespace korvane_xml::rnc::model {

enum class RncQuantifier : std::uint8_t { One = 0, Optional = 1, ZeroOrMore = 2, OneOrMore = 3 };

struct RncNamespace {
  std::string prefix;
  std::string uri;
  friend bool operator==(const RncNamespace&, const RncNamespace&) = default;
};

struct RncAttribute {
  std::string name;      // local name, or "prefix:local" for a referenced attribute
  std::string datatype;  // printed between the braces
  std::optional<std::string> default_value;
  RncQuantifier quantifier = RncQuantifier::One;
  friend bool operator==(const RncAttribute&, const RncAttribute&) = default;
};

struct RncBodyItem;

struct RncElement {
  std::string prefix;
  std::string name;
  std::vector<RncBodyItem> body;
  RncQuantifier quantifier = RncQuantifier::One;
  friend bool operator==(const RncElement&, const RncElement&);
};

// One item of a pattern or element body; the variant index is the case's tag.
struct RncBodyItem {
  using Attribute = RncAttribute;
  using Element = RncElement;
  struct Ref {
    std::string name;  // a pattern name or a qualified element name
    friend bool operator==(const Ref&, const Ref&) = default;
  };
  struct Choice {
    RncQuantifier quantifier = RncQuantifier::One;
    std::vector<RncBodyItem> alternatives;
    friend bool operator==(const Choice&, const Choice&);
  };
  struct Mixed {
    std::vector<RncBodyItem> items;
    friend bool operator==(const Mixed&, const Mixed&);
  };
  struct Datatype {
    std::string name;  // "text" or a datatype name such as "xsd:dateTime"
    friend bool operator==(const Datatype&, const Datatype&) = default;
  };
  struct Empty {
    friend bool operator==(const Empty&, const Empty&) = default;
  };
  struct AnyElement {
    RncQuantifier quantifier = RncQuantifier::One;
    friend bool operator==(const AnyElement&, const AnyElement&) = default;
  };
  struct PatternText {
    std::string pattern;  // a regular expression
    friend bool operator==(const PatternText&, const PatternText&) = default;
  };
  struct ValueChoice {
    std::vector<std::string> values;
    friend bool operator==(const ValueChoice&, const ValueChoice&) = default;
  };

  std::variant<Attribute, Element, Ref, Choice, Mixed, Datatype, Empty, AnyElement, PatternText, ValueChoice> value;

  friend bool operator==(const RncBodyItem&, const RncBodyItem&) = default;
};

struct RncPattern {
  std::string name;
  std::vector<RncBodyItem> body;
  std::optional<std::string> comment;
  friend bool operator==(const RncPattern&, const RncPattern&) = default;
};

struct RncGlobalElement {
  std::string prefix;
  std::string name;
  std::vector<RncBodyItem> body;
  std::optional<std::string> comment;
  friend bool operator==(const RncGlobalElement&, const RncGlobalElement&) = default;
};

struct RncEnumSummary {
  std::string name;
  std::vector<std::string> values;
  friend bool operator==(const RncEnumSummary&, const RncEnumSummary&) = default;
};

struct RncLayer {
  std::string name;  // the schema file's name without extension
  std::string prefix;
  std::vector<RncPattern> patterns;
  std::vector<RncGlobalElement> elements;
  std::vector<RncEnumSummary> enums;
  std::optional<std::string> description;
  friend bool operator==(const RncLayer&, const RncLayer&) = default;
};

struct RncSchema {
  std::vector<std::string> header;  // lines without their "# "
  std::vector<RncNamespace> namespaces;
  std::vector<RncLayer> layers;
  friend bool operator==(const RncSchema&, const RncSchema&) = default;
};

std::ostream& operator<<(std::ostream& out, RncQuantifier quantifier);
std::ostream& operator<<(std::ostream& out, const RncNamespace& ns);
std::ostream& operator<<(std::ostream& out, const RncAttribute& attribute);
std::ostream& operator<<(std::ostream& out, const RncElement& element);
std::ostream& operator<<(std::ostream& out, const RncBodyItem& item);
std::ostream& operator<<(std::ostream& out, const RncPattern& pattern);
std::ostream& operator<<(std::ostream& out, const RncGlobalElement& element);
std::ostream& operator<<(std::ostream& out, const RncEnumSummary& summary);
std::ostream& operator<<(std::ostream& out, const RncLayer& layer);
std::ostream& operator<<(std::ostream& out, const RncSchema& schema);

// The display text of any model value.
template <typename T>
std::string display(const T& value) {
  std::ostringstream out;
  out << value;
  return std::move(out).str();
}

// Comment lines for a free text, each beginning "# ", filled greedily to
// `width` - 2 bytes per line; line feeds in the text start new lines.
std::vector<std::string> wrap_comment(std::string_view text, std::size_t width);

// The displays of the items joined by ", ".
std::string format_body_items(const std::vector<RncBodyItem>& items);

}  // namespace korvane_xml::rnc::model
