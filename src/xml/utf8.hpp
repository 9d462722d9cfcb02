// UTF-8 checks for bytes that come from outside (child processes, files).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvane_xml::utf8 {

// The bytes as UTF-8, each maximal invalid subsequence replaced by U+FFFD.
std::string decode_lossy(std::string_view bytes);

// Nothing when the bytes are valid UTF-8; otherwise a message naming the first
// bad sequence ("invalid utf-8 sequence of 1 bytes from index 3").
std::optional<std::string> validation_error(std::string_view bytes);

}  // namespace korvane_xml::utf8
