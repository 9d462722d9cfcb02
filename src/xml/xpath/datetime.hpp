// Dates, times and durations: values, lexical forms, arithmetic and order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "xml/xpath/decimal.hpp"
#include "xml/xpath/types.hpp"

namespace korvane_xml::xpath {

// One struct for dateTime, date, time and the g* types; unused fields are
// left at their defaults (year 1972, month 12, day 31 as the reference point).
struct DateTimeValue {
  std::int64_t year = 1972;
  std::int8_t month = 12;
  std::int8_t day = 31;
  std::int8_t hour = 0;
  std::int8_t minute = 0;
  std::optional<std::int16_t> tz;  // minutes east of UTC
  Decimal second;                  // 0 <= second < 60
  friend bool operator==(const DateTimeValue&, const DateTimeValue&) = default;
};

struct DurationValue {
  std::int64_t months = 0;  // same sign as seconds
  Decimal seconds;
  friend bool operator==(const DurationValue&, const DurationValue&) = default;
};

// Years beyond this are out of range (FODT0001); every value in range has an
// instant in 64-bit seconds.
inline constexpr std::int64_t kMaxYear = 999'999'999'999;

// Parses the lexical form of `type` (DateTime, Date, Time, G*); nullopt if
// invalid, FODT0001 when well-formed but out of range.
std::optional<DateTimeValue> parse_datetime(Type type, std::string_view text);
std::string format_datetime(Type type, const DateTimeValue& v);
// Nullopt if invalid; FODT0002 when well-formed but out of range.
std::optional<DurationValue> parse_duration(Type type, std::string_view text);
// Months fit 64 bits by their type; seconds must too (FODT0002 beyond).
bool duration_in_range(const DurationValue& d);
std::string format_duration(Type type, const DurationValue& v);
std::optional<int> parse_timezone(std::string_view text);  // "Z", "+05:00"
std::string format_timezone(int minutes);

int days_in_month(std::int64_t year, int month);
// Days since 1970-01-01 of a proleptic Gregorian date (astronomical years).
std::int64_t days_from_civil(std::int64_t year, int month, int day);
// Seconds since an epoch of the value normalised to UTC (implicit timezone
// `implicit_tz` when the value has none). Nullopt on overflow.
std::optional<Decimal> to_seconds(const DateTimeValue& v, int implicit_tz);
// Inverse of to_seconds for a value with timezone `tz`.
DateTimeValue from_seconds(Decimal seconds, std::optional<int> tz);
// Adds months (end-of-month clamped) then seconds.
std::optional<DateTimeValue> add_duration(const DateTimeValue& v, const DurationValue& d);
DateTimeValue adjust_timezone(const DateTimeValue& v, std::optional<int> tz, int implicit_tz);

}  // namespace korvane_xml::xpath
