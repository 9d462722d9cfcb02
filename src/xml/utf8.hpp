// UTF-8 checks for bytes that come from outside (child processes, files).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvane_xml::utf8 {

// Appends the UTF-8 encoding of the code point `c` (at most U+10FFFF).
inline void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

// The bytes as UTF-8, each maximal invalid subsequence replaced by U+FFFD.
std::string decode_lossy(std::string_view bytes);

// Nothing when the bytes are valid UTF-8; otherwise a message naming the first
// bad sequence ("invalid utf-8 sequence of 1 bytes from index 3").
std::optional<std::string> validation_error(std::string_view bytes);

}  // namespace korvane_xml::utf8
