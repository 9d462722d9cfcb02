// parse_rfc3339 over any bytes: a timestamp or a ParseError with a message. A
// parsed instant formats to a text that parses back to the same instant,
// whenever that text stays within the four-digit years the parser reads.
#include <cstdint>
#include <string>

#include "check.hpp"
#include "repo/model/timestamp.hpp"

namespace ts = korvane_repo::timestamp;
using korvane_fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parsed = ts::parse_rfc3339(korvane_fuzz::as_text(data, size));
  if (!parsed) {
    require(!ts::message(parsed.error()).empty(), "every parse error has a message");
    return 0;
  }
  require(parsed->nanos < 2'000'000'000, "nanoseconds stay below two seconds");
  const std::string text = ts::format_rfc3339(*parsed);
  if (text.starts_with('+') || text.starts_with('-')) return 0;  // an offset moved the year past 0..9999
  const auto again = ts::parse_rfc3339(text);
  require(again && *again == *parsed, "the formatted instant parses back to itself");
  return 0;
}
