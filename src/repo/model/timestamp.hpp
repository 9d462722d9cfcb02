// The one timestamp type of the system: an instant in UTC to the nanosecond,
// with its RFC 3339 text forms.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "xml/expected.hpp"

namespace korvane_repo::timestamp {

// Seconds since 1970-01-01T00:00:00Z (negative before) and a nanosecond part.
// Covers years 0 to 9999 and beyond, unlike sys_time<nanoseconds>. `nanos` is
// below 1e9, except for a leap second: the instant after second 59 of a minute,
// held as that second 59 with nanos in [1e9, 2e9).
struct Timestamp {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;

  friend bool operator==(const Timestamp&, const Timestamp&) = default;
  friend auto operator<=>(const Timestamp&, const Timestamp&) = default;
};

// The current time of the system clock.
Timestamp now();

// "2025-03-14T09:26:53Z", "…53.500Z", "…53.589793Z", "…53.000000001Z": the
// fraction in 3, 6 or 9 digits, none when zero. Years outside 0..9999 carry a
// sign and at least four digits ("+10000", "-0001"); a leap second shows as 60.
std::string format_rfc3339(Timestamp ts);

// The same date and time cut to whole seconds: "2025-03-14T09:26:53Z".
std::string format_whole_seconds(Timestamp ts);

// Why a text is not an RFC 3339 date and time.
enum class ParseError {
  Invalid,     // "input contains invalid characters"
  TooShort,    // "premature end of input"
  TooLong,     // "trailing input"
  OutOfRange,  // "input is out of range"
  Impossible,  // "no possible date and time matching input"
  NotEnough,   // "input is not enough for unique date and time"
};

std::string_view message(ParseError error);

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction]" and an offset "Z" or "±HH:MM", and
// converts the instant to UTC. Accepts lower-case "t" and "z" and 1 to 9
// fraction digits; second 60 reads as a leap second. Never fails otherwise
// than with a ParseError, whatever the input.
korvane_xml::Expected<Timestamp, ParseError> parse_rfc3339(std::string_view text);

}  // namespace korvane_repo::timestamp
