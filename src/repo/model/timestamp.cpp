/*
 * Converts between timestamps and RFC 3339 text in UTC, and reads the system clock. Formatting
 * splits the seconds into a day number and a time of day, then turns the day number into a
 * calendar date. Parsing goes the other way: a scan checks the syntax alone, then the ranges and
 * the length of the month are checked, and only then is the arithmetic done. A leap second is held
 * as second 59 with a billion or more nanoseconds, and both directions rely on that.
 */
#include "repo/model/timestamp.hpp"

#include <fmt/format.h>

#include <chrono>

namespace korvane_repo::timestamp {

namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// C++ division rounds toward zero, so one is taken off when there is a remainder and the signs
// differ. -1 / 86400 is 0, but the floor is -1, which puts the second before the epoch in the day
// before it.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as months of the previous year. The year then starts in March and a
  // leap day falls at its end.
  y -= m <= 2;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  // Months run from March as 0, and (153 * month + 2) / 5 is the number of days before that month:
  // April is 1, giving 155 / 5 = 31.
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146,097 days. For 1970-01-01 the era is 4 and doe is 135,080, so
  // 584,388 + 135,080 - 719,468 = 0.
  return era * 146'097 + doe - 719'468;
}

// The inverse of days_from_civil, again with years that start in March.
Civil civil_from_days(std::int64_t z) {
  z += 719'468;
  const std::int64_t era = floor_div(z, 146'097);
  const std::int64_t doe = z - era * 146'097;
  // Takes out the leap days before dividing by 365, which keeps the year of the era within 0 to
  // 399. For day 0 of the epoch, doe is 135,080 and the result is 369.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February go back to the next calendar year: 369 + 4 * 400 + 1 = 1970.
  return {yoe + era * 400 + (month <= 2), month, day};
}

bool is_leap_year(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be 1 to 12, as it indexes the array. parse_rfc3339 checks that before it calls.
  return m == 2 && is_leap_year(y) ? 29 : kDays[m - 1];
}

// Date and time to whole seconds, without the "Z".
std::string format_seconds(Timestamp ts) {
  const std::int64_t days = floor_div(ts.seconds, kSecondsPerDay);
  // Within 0 to 86,399 even before the epoch: for -1 second the day is -1 and this is 86,399,
  // shown as 1969-12-31T23:59:59.
  const std::int64_t in_day = ts.seconds - days * kSecondsPerDay;
  const Civil date = civil_from_days(days);
  const std::int64_t second = in_day % 60 + ts.nanos / kNanosPerSecond;  // a leap second shows as 60
  // Years outside four digits carry a sign, which counts toward the width: 10000 becomes "+10000"
  // and -1 becomes "-0001".
  const std::string year =
      date.year >= 0 && date.year <= 9999 ? fmt::format("{:04}", date.year) : fmt::format("{:+05}", date.year);
  return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}", year, date.month, date.day, in_day / 3600, in_day / 60 % 60,
                     second);
}

std::string format_fraction(std::uint32_t nanos) {
  // Takes the shortest of no, three, six or nine digits that loses nothing: 500,000,000 gives
  // ".500" and 1,500 gives ".000001500".
  if (nanos == 0) return "";
  if (nanos % 1'000'000 == 0) return fmt::format(".{:03}", nanos / 1'000'000);
  if (nanos % 1'000 == 0) return fmt::format(".{:06}", nanos / 1'000);
  return fmt::format(".{:09}", nanos);
}

// A cursor over the text being parsed. The first failure sticks: later reads
// return 0 and leave it in place.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool failed() const { return failed_; }
  ParseError error() const { return error_; }
  bool next_is(char c) const { return !failed_ && pos_ < text_.size() && text_[pos_] == c; }
  bool at_end() const { return pos_ == text_.size(); }

  // `count` decimal digits. The text ending before the first one is `at_end`.
  unsigned digits(int count, ParseError at_end = ParseError::TooShort) {
    unsigned value = 0;
    for (int i = 0; i < count && !failed_; ++i) {
      // Only a text that ends before the first digit reports at_end. Ending later, inside the
      // number, is TooShort.
      const char c = take(i == 0 ? at_end : ParseError::TooShort);
      if (!failed_ && (c < '0' || c > '9')) fail(ParseError::Invalid);
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return failed_ ? 0 : value;
  }

  // One of the accepted bytes.
  char one_of(std::string_view accepted, ParseError at_end = ParseError::TooShort) {
    const char c = take(at_end);
    if (!failed_ && accepted.find(c) == std::string_view::npos) fail(ParseError::Invalid);
    return failed_ ? 0 : c;
  }

  // One to nine digits after the '.', scaled to nanoseconds.
  std::uint32_t fraction() {
    std::uint32_t value = 0;
    int count = 0;
    for (; count < 9 && !failed_ && pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; ++count)
      value = value * 10 + static_cast<std::uint32_t>(text_[pos_++] - '0');
    if (count == 0) fail(at_end() ? ParseError::TooShort : ParseError::Invalid);
    // Scales up for the digits not given: "5" is multiplied by ten eight times and becomes
    // 500,000,000. A tenth digit is left unread, and scan then rejects it as Invalid where the
    // zone should be.
    for (; count < 9; ++count) value *= 10;
    return failed_ ? 0 : value;
  }

  void fail(ParseError error) {
    // Keeps the first error, so the report concerns the earliest problem in the text.
    if (failed_) return;
    failed_ = true;
    error_ = error;
  }

 private:
  char take(ParseError at_end) {
    if (failed_) return 0;
    if (pos_ == text_.size()) {
      fail(at_end);
      return 0;
    }
    return text_[pos_++];
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  bool failed_ = false;
  ParseError error_ = ParseError::Invalid;
};

struct Fields {
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::uint32_t nanos = 0;
  // Kept apart from the hours, because in "-00:30" the hour is zero and could not carry the sign.
  int offset_sign = 1;
  unsigned offset_hour = 0, offset_minute = 0;
};

// The syntax alone. A text that stops after a whole date or a whole time is
// "not enough"; one that stops inside a field is "premature".
korvane_xml::Expected<Fields, ParseError> scan(std::string_view text) {
  Scanner in(text);
  Fields f;
  // The reads follow one another without checks, since after a failure they do nothing. "2024-05"
  // ends as TooShort, "2024-05-01" as NotEnough.
  f.year = in.digits(4);
  in.one_of("-");
  f.month = in.digits(2);
  in.one_of("-");
  f.day = in.digits(2);
  in.one_of("Tt", ParseError::NotEnough);
  f.hour = in.digits(2);
  in.one_of(":");
  f.minute = in.digits(2);
  in.one_of(":");
  f.second = in.digits(2);
  if (in.next_is('.')) {
    in.one_of(".");
    f.nanos = in.fraction();
  }
  const char zone = in.one_of("Zz+-", ParseError::NotEnough);
  if (zone == '+' || zone == '-') {
    f.offset_sign = zone == '-' ? -1 : 1;
    f.offset_hour = in.digits(2);
    in.one_of(":");
    f.offset_minute = in.digits(2);
  }
  if (!in.failed() && !in.at_end()) in.fail(ParseError::TooLong);
  if (in.failed()) return std::unexpected(in.error());
  return f;
}

}  // namespace

Timestamp now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // Floored, so that the nanoseconds stay within 0 to 999,999,999 for a clock set before 1970 as
  // well.
  const std::int64_t seconds = floor_div(ns, kNanosPerSecond);
  return {seconds, static_cast<std::uint32_t>(ns - seconds * kNanosPerSecond)};
}

std::string format_rfc3339(Timestamp ts) {
  // The remainder drops the extra billion of a leap second, which format_seconds has already shown
  // as second 60.
  return format_seconds(ts) + format_fraction(ts.nanos % kNanosPerSecond) + "Z";
}

std::string format_whole_seconds(Timestamp ts) { return format_seconds(ts) + "Z"; }

std::string_view message(ParseError error) {
  switch (error) {
    case ParseError::Invalid: return "input contains invalid characters";
    case ParseError::TooShort: return "premature end of input";
    case ParseError::TooLong: return "trailing input";
    case ParseError::OutOfRange: return "input is out of range";
    case ParseError::Impossible: return "no possible date and time matching input";
    case ParseError::NotEnough: return "input is not enough for unique date and time";
  }
  return "";
}

korvane_xml::Expected<Timestamp, ParseError> parse_rfc3339(std::string_view text) {
  const auto fields = scan(text);
  if (!fields) return std::unexpected(fields.error());
  const Fields& f = *fields;
  // The scan lets through any digits, so "99" can arrive as a month. This has to come before
  // days_in_month, which indexes by month.
  if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > 31 || f.hour > 23 || f.minute > 59 || f.second > 60 ||
      f.offset_hour > 23 || f.offset_minute > 59)
    return std::unexpected(ParseError::OutOfRange);
  // Day 32 is out of range, while February 30 passes the check above and is impossible.
  if (f.day > days_in_month(f.year, f.month)) return std::unexpected(ParseError::Impossible);

  const bool leap_second = f.second == 60;
  const std::int64_t offset = f.offset_sign * static_cast<std::int64_t>(f.offset_hour * 3600 + f.offset_minute * 60);
  // Subtracting the offset turns local time into UTC: 12:00+02:00 becomes 10:00. Second 60 is
  // counted as 59 and gains a billion nanoseconds, so 23:59:60.5Z keeps second 59 with
  // 1,500,000,000 nanoseconds and formats back as 60.500.
  const std::int64_t seconds = days_from_civil(f.year, f.month, f.day) * kSecondsPerDay + f.hour * 3600 +
                               f.minute * 60 + (leap_second ? 59 : f.second) - offset;
  return Timestamp{seconds, f.nanos + (leap_second ? kNanosPerSecond : 0)};
}

}  // namespace korvane_repo::timestamp
