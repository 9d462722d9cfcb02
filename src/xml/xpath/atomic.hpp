// Casting between atomic types and their canonical string forms.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "xml/xpath/value.hpp"

namespace korvane_xml::xpath {

// Resolves a prefix to a namespace URI when casting strings to xs:QName.
using PrefixResolver = std::function<std::optional<std::string>(std::string_view prefix)>;

std::string format_double(double d);
std::string format_float(double f);
// The value cast to xs:string.
std::string to_string(const Atomic& a);
// Casts to `target`; throws XPTY0004 for a forbidden pair and FORG0001 (or a
// FOCA code) for an invalid value.
Atomic cast(const Atomic& a, Type target, const PrefixResolver* resolver = nullptr);
bool castable(const Atomic& a, Type target, const PrefixResolver* resolver = nullptr);
// Numeric value as a double (numeric types only).
double to_double(const Atomic& a);
// XML Schema white-space collapse / trim.
std::string collapse_whitespace(std::string_view s);
// Collapses text given in pieces: its words joined by single spaces.
class WhitespaceCollapser {
 public:
  explicit WhitespaceCollapser(std::size_t expected = 0) { out_.reserve(expected); }
  void add(std::string_view piece);
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  bool space_ = false;  // white space since the last word
};
std::string_view trim_whitespace(std::string_view s);
// Parses xs:double's lexical form ("1e3", "INF", "NaN").
std::optional<double> parse_double(std::string_view s);
// Builds an integer of type `t` checking its range (FORG0001 outside).
Atomic make_integer(std::int64_t value, Type t = Type::Integer);
Atomic make_integer(const Decimal& value, Type t = Type::Integer);

}  // namespace korvane_xml::xpath
