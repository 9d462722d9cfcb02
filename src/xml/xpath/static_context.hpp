// What an expression is compiled against: namespace bindings and the names of
// the variables the caller will supply.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "xml/xpath/value.hpp"

namespace korvane_xml::xpath {

// The characters and texts format-number writes and reads pictures with.
struct DecimalFormat {
  char32_t decimal_separator = U'.';
  char32_t grouping_separator = U',';
  char32_t exponent_separator = U'e';
  char32_t percent = U'%';
  char32_t per_mille = U'\u2030';
  char32_t zero_digit = U'0';
  char32_t digit = U'#';
  char32_t pattern_separator = U';';
  std::string minus_sign = "-";
  std::string infinity = "Infinity";
  std::string nan = "NaN";
};

class StaticContext {
 public:
  // Starts with xml, xs, fn, math, map, array, err and output bound.
  StaticContext();
  // Binds `prefix` to `uri`, replacing an earlier binding of it; the empty
  // prefix sets the default namespace of unprefixed element and type names.
  void bind_namespace(const std::string& prefix, const std::string& uri);
  // Declares an external variable; values are passed in declaration order.
  void declare_variable(QNameValue name);
  // From now on a prefix nobody bound resolves to a namespace of its own
  // instead of failing: for checking an expression's syntax before the
  // documents that declare its prefixes are known.
  void accept_unbound_prefixes() { accept_unbound_ = true; }
  // The static base URI (fn:static-base-uri); absent by default.
  void set_base_uri(std::string uri) { base_uri_ = std::move(uri); }
  const std::optional<std::string>& base_uri() const { return base_uri_; }

  // Declares a decimal format by its name in Clark notation ("Q{uri}local");
  // the empty name replaces the unnamed default.
  void set_decimal_format(const std::string& name, DecimalFormat format) {
    decimal_formats_[name] = std::move(format);
  }
  // Null when no format has that name.
  const DecimalFormat* decimal_format(const std::string& name) const;

  std::optional<std::string> lookup(std::string_view prefix) const;
  // The namespace of a prefix in a value cast to xs:QName (none: the default element namespace).
  std::optional<std::string> qname_namespace(std::string_view prefix) const {
    if (prefix.empty()) return default_element_ns_;
    return lookup(prefix);
  }
  const std::string& default_element_namespace() const { return default_element_ns_; }
  const std::vector<QNameValue>& variables() const { return variables_; }
  const std::unordered_map<std::string, std::string>& bindings() const { return prefixes_; }

 private:
  std::unordered_map<std::string, std::string> prefixes_;
  std::string default_element_ns_;
  std::vector<QNameValue> variables_;
  bool accept_unbound_ = false;
  std::optional<std::string> base_uri_;
  std::map<std::string, DecimalFormat> decimal_formats_{{"", DecimalFormat{}}};
};

}  // namespace korvane_xml::xpath
