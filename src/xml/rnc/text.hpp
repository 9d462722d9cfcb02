// UTF-8 text helpers of the RELAX NG Compact rendering: Unicode white space,
// word splitting, full upper-case mapping and lossy decoding.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvane_xml::rnc::text {

// Length in bytes of the Unicode white-space character starting at `pos`, or 0.
// Bytes that are not valid UTF-8 are never white space.
std::size_t space_length(std::string_view text, std::size_t pos);

// `text` without leading and trailing Unicode white space.
std::string_view trim(std::string_view text);

// The words of `text`, split at runs of Unicode white space.
std::vector<std::string_view> split_words(std::string_view text);

// Full Unicode upper-case mapping ("ß" becomes "SS"); invalid UTF-8 is replaced
// by U+FFFD first.
std::string to_upper(std::string_view text);

// `bytes` as UTF-8, each maximal invalid sequence replaced by U+FFFD.
std::string decode_lossy(std::string_view bytes);

// True when `bytes` is valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

}  // namespace korvane_xml::rnc::text
