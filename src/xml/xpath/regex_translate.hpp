// Translation of XSD/XPath regular expressions into PCRE2's syntax.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvane_xml::xpath {

// The backend's largest repetition count.
inline constexpr std::size_t kMaxRegexCount = 65535;

struct RegexTranslation {
  std::string pattern;
  // The capturing group that encloses group g (index g - 1); 0 for none.
  std::vector<std::size_t> parents;
  // A repetition count above kMaxRegexCount was clamped to it (an upper bound
  // became unbounded): answers are exact only for subjects shorter than that.
  bool clamped = false;
};

// Translates `pattern` with the x flag (`extended`), the s flag (`dotall`) and
// the i flag (`caseless`: only characters and ranges match case-blind, set
// escapes such as \p{Lu} or \p{IsBasicLatin} exactly); throws FORX0002 when
// the pattern is invalid.
RegexTranslation translate_regex(std::string_view pattern, bool extended, bool dotall, bool caseless);

// Throws FORX0002 for an invalid pattern.
[[noreturn]] void invalid_regex(const std::string& what);

}  // namespace korvane_xml::xpath
