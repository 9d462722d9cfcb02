// Numbers written by a format token: decimal digit patterns (any Unicode
// digit family, grouping separators), letters, roman numerals and English
// words, cardinal or ordinal. Shared by format-integer and the date pictures.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane_xml::xpath::numbering {

struct FormatToken {
  enum class Kind { Decimal, Letters, Roman, Words };
  Kind kind = Kind::Decimal;
  bool upper = false;  // A, I, W
  bool title = false;  // Ww
  // Decimal patterns: the family's zero, mandatory and optional digit counts,
  // and the separators by position counted from the right.
  char32_t zero = U'0';
  int mandatory = 1;
  int optional = 0;
  std::vector<std::pair<int, char32_t>> separators;
  int interval = 0;  // regular grouping: repeat every `interval` digits
};

// Parses a primary format token; nullopt when it is not a valid decimal
// digit pattern although it holds digits or '#' (the caller's error).
// Unknown tokens become "1".
bool parse_token(std::u32string_view token, FormatToken& out);

// Writes `magnitude` (no sign) by the token; `min_width` pads decimal output
// with the family's zero.
std::string format(std::uint64_t magnitude, const FormatToken& token, bool ordinal, int min_width = 0);

// Digits '0'-'9' written in the token's digit family with its separators.
std::string write_digits(std::string_view digits, const FormatToken& token);

// The English ordinal suffix of n: "st", "nd", "rd" or "th".
std::string_view ordinal_suffix(std::uint64_t n);

// format-integer's whole picture: "token" or "token;modifier", for an integer
// given in its canonical decimal form (any size). Throws FODF1310.
std::string format_integer(std::string_view value, std::string_view picture);

}  // namespace korvane_xml::xpath::numbering
