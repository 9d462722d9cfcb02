// UTF-8: encoding and decoding code points, checks for bytes that come from
// outside (child processes, files) and Unicode white space.
#pragma once

#include <cstddef>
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

// The code point whose encoding starts at `text[at]`; `length` gets its byte
// count. Meant for valid UTF-8: the lead byte alone decides the length, cut
// short at the end of `text`.
inline char32_t decode(std::string_view text, std::size_t at, std::size_t& length) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const int extra = lead < 0x80 ? 0 : (lead >> 5) == 6 ? 1 : (lead >> 4) == 14 ? 2 : 3;
  char32_t c = extra == 0 ? lead : extra == 1 ? (lead & 0x1f) : extra == 2 ? (lead & 0x0f) : (lead & 0x07);
  length = 1;
  for (int k = 0; k < extra && at + length < text.size(); ++k, ++length)
    c = (c << 6) | (static_cast<unsigned char>(text[at + length]) & 0x3f);
  return c;
}

// Whether XML 1.0 can carry the code point (its production Char).
inline bool is_xml_char(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Whether the byte is XML white space (its production S: space, tab, CR, LF).
inline bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The first code point of valid UTF-8 `text` that XML 1.0 cannot carry, if any.
inline std::optional<char32_t> first_non_xml_char(std::string_view text) {
  for (std::size_t at = 0, length = 0; at < text.size(); at += length) {
    const char32_t c = decode(text, at, length);
    if (!is_xml_char(c)) return c;
  }
  return std::nullopt;
}

// The byte length of the character `text` starts with: the whole sequence when
// it is valid UTF-8, else its maximal invalid prefix (at least 1); 0 when empty.
std::size_t sequence_length(std::string_view text);

// The byte length of the Unicode White_Space character `text` starts with, or 0.
// Bytes that are not valid UTF-8 are never white space.
std::size_t white_space_length(std::string_view text);

// `text` without Unicode White_Space characters at both ends.
std::string_view trim_white_space(std::string_view text);

// The bytes as UTF-8, each maximal invalid subsequence replaced by U+FFFD.
std::string decode_lossy(std::string_view bytes);

// Nothing when the bytes are valid UTF-8; otherwise a message naming the first
// bad sequence ("invalid utf-8 sequence of 1 bytes from index 3").
std::optional<std::string> validation_error(std::string_view bytes);
// The offset of the first byte that does not decode; none for valid UTF-8.
std::optional<std::size_t> first_invalid_byte(std::string_view bytes);

}  // namespace korvane_xml::utf8
