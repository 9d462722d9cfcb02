// UTF-8 text helpers of the RELAX NG Compact rendering: word splitting and full
// upper-case mapping. White space and decoding are xml/utf8.hpp's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvane_xml::rnc::text {

// The words of `text`, split at runs of Unicode white space.
std::vector<std::string_view> split_words(std::string_view text);

// Full Unicode upper-case mapping ("ß" becomes "SS"); invalid UTF-8 is replaced
// by U+FFFD first.
std::string to_upper(std::string_view text);

}  // namespace korvane_xml::rnc::text
