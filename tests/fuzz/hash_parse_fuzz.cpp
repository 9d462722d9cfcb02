// ContentHash::from_str over any bytes: a hash or an InvalidHashFormat error.
// A parsed hash prints as the input in lower case and parses back to itself.
#include <algorithm>
#include <cstdint>
#include <string>

#include "check.hpp"
#include "xml/hash.hpp"

using korvane_xml::error::ErrorKind;
using korvane_xml::hash::ContentHash;
using korvane_fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = korvane_fuzz::as_text(data, size);
  const auto parsed = ContentHash::from_str(text);
  if (!parsed) {
    require(parsed.error().kind() == ErrorKind::InvalidHashFormat, "a rejected text is an InvalidHashFormat");
    return 0;
  }
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  const std::string printed = parsed->to_prefixed();
  require(printed == lower, "the printed hash is the input in lower case");
  const auto again = ContentHash::from_str(printed);
  require(again && *again == *parsed, "the printed hash parses back to the same hash");
  return 0;
}
