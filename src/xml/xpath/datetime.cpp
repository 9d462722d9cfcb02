/*
 * Reads and writes XPath dates, times and durations, and does arithmetic on them through a count
 * of seconds since 1970-01-01. Parsing runs a Scan cursor over the text, fills a value field by
 * field, then checks the day of the month and the range of the instant. Malformed text gives
 * nullopt, while a year or duration found to be too large is reported through fail. Arithmetic
 * turns fields into seconds with to_seconds and back with from_seconds, which rest on
 * days_from_civil and civil_from_days, two inverse conversions between a date and a day number.
 */
#include "xml/xpath/datetime.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "xml/xpath/error.hpp"

namespace korvane_xml::xpath {

namespace {

// A cursor over a lexical form.
struct Scan {
  std::string_view t;
  std::size_t i = 0;
  bool done() const { return i == t.size(); }
  bool eat(char c) {
    if (i < t.size() && t[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  // Exactly `n` digits (n > 0), or at least `n` when `at_least`.
  bool too_long = false;  // a number of more than 18 digits was read (as 0)
  // Stops after n digits unless at_least is set, so "123" read with n = 2 yields 12 and leaves the
  // 3 for the caller to reject. Eighteen digits fit 64 bits. A longer run sets too_long and yields
  // 0, which lets the syntax check go on, so that parse_datetime can tell an out-of-range year
  // from malformed text.
  std::optional<std::int64_t> digits(std::size_t n, bool at_least = false) {
    std::size_t start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9' && (at_least || i - start < n)) ++i;
    std::size_t len = i - start;
    if (len < n) return std::nullopt;
    if (len > 18) {
      too_long = true;
      return 0;
    }
    std::int64_t v = 0;
    for (std::size_t k = start; k < i; ++k) v = v * 10 + (t[k] - '0');
    return v;
  }
};

// Takes four or more digits, and a leading zero only when there are exactly four: "0044" is read,
// "02024" is refused.
bool read_year(Scan& s, std::int64_t& year) {
  bool negative = s.eat('-');
  std::size_t start = s.i;
  auto y = s.digits(4, true);
  if (!y) return false;
  if (s.i - start > 4 && s.t[start] == '0') return false;
  year = negative ? -*y : *y;  // "-0000" is year zero
  return true;
}

// The timezone is optional, so reaching the end of the text succeeds and leaves tz unset.
// Otherwise it must take up the whole rest of the text.
bool read_tz(Scan& s, std::optional<std::int16_t>& tz) {
  if (s.done()) return true;
  if (s.eat('Z')) {
    tz = 0;
    return s.done();
  }
  auto tz_value = parse_timezone(s.t.substr(s.i));
  if (!tz_value) return false;
  tz = tz_value;
  s.i = s.t.size();
  return true;
}

// Accepts hour 24 only as 24:00:00 and leaves it in v.hour as 24. parse_datetime turns it into
// hour 0 afterwards. Second 60 is refused, which keeps the field below 60.
bool read_time(Scan& s, DateTimeValue& v) {
  auto h = s.digits(2);
  if (!h || !s.eat(':')) return false;
  auto m = s.digits(2);
  if (!m || !s.eat(':')) return false;
  auto sec = s.digits(2);
  if (!sec) return false;
  // The fraction is put back behind the whole seconds as text, so Decimal reads it exactly:
  // "07.50" becomes "7.50" and then 7.5.
  std::string text = fmt::format("{}", *sec);
  if (s.eat('.')) {
    std::size_t start = s.i;
    while (s.i < s.t.size() && s.t[s.i] >= '0' && s.t[s.i] <= '9') ++s.i;
    if (s.i == start) return false;
    text += "." + std::string(s.t.substr(start, s.i - start));
  }
  auto seconds = Decimal::parse(text);
  if (!seconds || *h > 24 || *m > 59 || *seconds >= Decimal::from_int(60)) return false;
  if (*h == 24 && (*m != 0 || !seconds->is_zero())) return false;
  v.hour = static_cast<int>(*h);
  v.minute = static_cast<int>(*m);
  v.second = *seconds;
  return true;
}

// Inverse of days_from_civil. Years are counted from 1 March, which puts the leap day at the end
// of a year, and are grouped into eras of 400 years or 146097 days. Day 0 gives 1970-01-01.
void civil_from_days(std::int64_t z, std::int64_t& y, int& m, int& d) {
  z += 719468;
  // Division truncates toward zero, so negative values are shifted first to get the floor: z = -1
  // belongs to era -1, not 0.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Here mp counts months from March = 0, so 10 and 11 are January and February. These belong to
  // the next civil year, which the last line of the function adds.
  const std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y += m <= 2;
}

std::string format_year(std::int64_t y) {
  return y < 0 ? fmt::format("-{:04}", -y) : fmt::format("{:04}", y);
}

// Pads only the whole part and takes the fraction from the decimal's own text: 5.25 gives "05" and
// ".25", so "05.25". The value must be within 0 to 60, as the integer conversion is not checked.
std::string format_seconds(Decimal s) {
  std::string whole = fmt::format("{:02}", *s.truncate().to_int64());
  std::string text = s.to_string();
  auto dot = text.find('.');
  return dot == std::string::npos ? whole : whole + text.substr(dot);
}

}  // namespace

// Counts from 1 March of year 0, so January and February are moved to the year before. For
// 1970-01-01 that gives y = 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 -
// 719468 = 0. A day past the end of its month simply runs on into the next one.
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The leap rule also holds for zero and negative years, since only remainders of zero are tested.
// 1900 has 28 days in February, 2000 has 29. The month must be at least 1.
int days_in_month(std::int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2) {
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return leap ? 29 : 28;
  }
  return kDays[(month - 1) % 12];
}

// Gives signed minutes, at most 14:00 either way: "-05:30" gives -330. Both "+00:00" and "-00:00"
// give 0, which format_timezone writes as "Z".
std::optional<int> parse_timezone(std::string_view text) {
  if (text == "Z") return 0;
  Scan s{text};
  bool negative = s.eat('-');
  if (!negative && !s.eat('+')) return std::nullopt;
  auto h = s.digits(2);
  if (!h || !s.eat(':')) return std::nullopt;
  auto m = s.digits(2);
  if (!m || !s.done() || *m > 59 || *h > 14 || (*h == 14 && *m != 0)) return std::nullopt;
  int minutes = static_cast<int>(*h * 60 + *m);
  return negative ? -minutes : minutes;
}

std::string format_timezone(int minutes) {
  if (minutes == 0) return "Z";
  int a = minutes < 0 ? -minutes : minutes;
  return fmt::format("{}{:02}:{:02}", minutes < 0 ? '-' : '+', a / 60, a % 60);
}

std::optional<DateTimeValue> parse_datetime(Type type, std::string_view text) {
  Scan s{text};
  DateTimeValue v;
  auto month = [&]() -> bool {
    auto m = s.digits(2);
    if (!m || *m < 1 || *m > 12) return false;
    v.month = static_cast<int>(*m);
    return true;
  };
  // Only a rough bound, because the length of the month is checked later, once the year and month
  // are both known.
  auto day = [&]() -> bool {
    auto d = s.digits(2);
    if (!d || *d < 1 || *d > 31) return false;
    v.day = static_cast<int>(*d);
    return true;
  };
  bool ok = false;
  switch (type) {
    case Type::DateTime:
    case Type::DateTimeStamp:
      ok = read_year(s, v.year) && s.eat('-') && month() && s.eat('-') && day() && s.eat('T') && read_time(s, v);
      break;
    case Type::Date: ok = read_year(s, v.year) && s.eat('-') && month() && s.eat('-') && day(); break;
    case Type::Time: ok = read_time(s, v); break;
    case Type::GYear: ok = read_year(s, v.year); break;
    case Type::GYearMonth: ok = read_year(s, v.year) && s.eat('-') && month(); break;
    case Type::GMonth: ok = s.eat('-') && s.eat('-') && month(); break;
    case Type::GMonthDay: ok = s.eat('-') && s.eat('-') && month() && s.eat('-') && day(); break;
    case Type::GDay: ok = s.eat('-') && s.eat('-') && s.eat('-') && day(); break;
    default: return std::nullopt;
  }
  // read_tz runs only when the type's own fields were read, and nothing may follow the timezone.
  if (!ok || !read_tz(s, v.tz) || !s.done()) return std::nullopt;
  bool has_day = type == Type::DateTime || type == Type::DateTimeStamp || type == Type::Date ||
                 type == Type::GMonthDay || type == Type::GDay;
  // A month and day without a year is tested against the leap year 2000, so --02-29 is valid. GDay
  // keeps the default month 12 and may therefore go up to 31.
  if (has_day && v.day > days_in_month(type == Type::GMonthDay ? 2000 : v.year, v.month)) return std::nullopt;
  // Types without a day take day 1, as the default 31 does not exist in each month: February 31
  // would count as a day in March.
  if (!has_day) v.day = type == Type::Time ? 31 : 1;  // times sit on the reference date 1972-12-31
  if (type == Type::DateTimeStamp && !v.tz) return std::nullopt;
  // Every value must have an instant in 64-bit seconds (which also keeps the day arithmetic in range).
  if (s.too_long || v.year > kMaxYear || v.year < -kMaxYear || !to_seconds(v, 0))
    fail("FODT0001", "year out of range: " + std::string(text));
  // Midnight at the end of a day becomes the start of the next: 2023-12-31T24:00:00 turns into
  // 2024-01-01T00:00:00. A plain time has no date to move and just becomes 00:00:00.
  if (v.hour == 24) {
    v.hour = 0;
    if (type == Type::DateTime || type == Type::DateTimeStamp) {
      std::int64_t days = days_from_civil(v.year, v.month, v.day) + 1;
      int month, day;
      civil_from_days(days, v.year, month, day);
      v.month = static_cast<std::int8_t>(month);
      v.day = static_cast<std::int8_t>(day);
    }
  }
  return v;
}

std::string format_datetime(Type type, const DateTimeValue& v) {
  std::string out;
  std::string time = fmt::format("{:02}:{:02}:{}", v.hour, v.minute, format_seconds(v.second));
  switch (type) {
    case Type::DateTime:
    case Type::DateTimeStamp:
      out = fmt::format("{}-{:02}-{:02}T{}", format_year(v.year), v.month, v.day, time);
      break;
    case Type::Date: out = fmt::format("{}-{:02}-{:02}", format_year(v.year), v.month, v.day); break;
    case Type::Time: out = time; break;
    case Type::GYear: out = format_year(v.year); break;
    case Type::GYearMonth: out = fmt::format("{}-{:02}", format_year(v.year), v.month); break;
    case Type::GMonth: out = fmt::format("--{:02}", v.month); break;
    case Type::GMonthDay: out = fmt::format("--{:02}-{:02}", v.month, v.day); break;
    case Type::GDay: out = fmt::format("---{:02}", v.day); break;
    default: break;
  }
  // The timezone suffix applies to each type alike, and a value without one prints none, which
  // keeps it distinct from a value in UTC.
  if (v.tz) out += format_timezone(*v.tz);
  return out;
}

// Folds years into months, and days, hours and minutes into seconds: P1Y2M gives 14 months,
// PT1H30M gives 5400 seconds. The two sums stay apart because a month has no fixed length in
// seconds.
std::optional<DurationValue> parse_duration(Type type, std::string_view text) {
  Scan s{text};
  bool negative = s.eat('-');
  if (!s.eat('P')) return std::nullopt;
  std::int64_t months = 0;
  Decimal seconds;
  bool any = false, time = false, any_time = false, year_month = false;
  const std::string_view date_units = "YMD", time_units = "HMS";
  std::size_t date_pos = 0, time_pos = 0;
  while (!s.done()) {
    if (s.eat('T')) {
      if (time) return std::nullopt;
      time = true;
      continue;
    }
    std::size_t start = s.i;
    while (s.i < s.t.size() && ((s.t[s.i] >= '0' && s.t[s.i] <= '9') || s.t[s.i] == '.')) ++s.i;
    if (s.i == start || s.done()) return std::nullopt;
    std::string_view number = s.t.substr(start, s.i - start);
    char unit = s.t[s.i++];
    bool fractional = number.find('.') != std::string_view::npos;
    // Only the seconds may have a fraction, and only after the T.
    if (fractional && !(time && unit == 'S')) return std::nullopt;
    auto value = Decimal::parse(number);
    // Decimal::parse accepts "5." and ".5", but a duration needs digits on both sides of the
    // point.
    if (!value || number.back() == '.' || number.front() == '.') return std::nullopt;
    if (!time) {
      // The search starts behind the last unit taken, which enforces both order and uniqueness: in
      // P1M2Y the M moves date_pos to 2, and Y is no longer found.
      auto pos = date_units.find(unit, date_pos);
      if (pos == std::string_view::npos) return std::nullopt;
      date_pos = pos + 1;
      if (unit != 'D') year_month = true;
      if (unit != 'D') {
        auto n = value->to_int64();
        if (!n || __builtin_mul_overflow(*n, unit == 'Y' ? 12 : 1, &*n) || __builtin_add_overflow(months, *n, &months))
          fail("FODT0002", "duration out of range: " + std::string(text));
      }
      if (unit == 'D') {
        auto add = Decimal::mul(*value, Decimal::from_int(86400));
        if (!add) return std::nullopt;
        seconds = *Decimal::add(seconds, *add);
      }
    } else {
      auto pos = time_units.find(unit, time_pos);
      if (pos == std::string_view::npos) return std::nullopt;
      time_pos = pos + 1;
      any_time = true;
      int factor = unit == 'H' ? 3600 : unit == 'M' ? 60 : 1;
      auto add = Decimal::mul(*value, Decimal::from_int(factor));
      if (!add) return std::nullopt;
      auto sum = Decimal::add(seconds, *add);
      if (!sum) return std::nullopt;
      seconds = *sum;
    }
    any = true;
  }
  // Refuses a bare "P" and a T with nothing after it, as in "P1DT".
  if (!any || (time && !any_time)) return std::nullopt;
  // A date_pos above 2 means that a D was read, which a year-month duration may not have.
  if (type == Type::YearMonthDuration && (date_pos > 2 || time)) return std::nullopt;
  if (type == Type::DayTimeDuration && year_month) return std::nullopt;
  // The sign covers the whole duration, so it is applied once at the end and months and seconds
  // never differ in sign. Months are not negative up to here, so negating them cannot overflow.
  if (negative) {
    months = -months;
    seconds = seconds.negate();
  }
  DurationValue d{months, seconds};
  if (!duration_in_range(d)) fail("FODT0002", "duration out of range: " + std::string(text));
  return d;
}

bool duration_in_range(const DurationValue& d) {
  static const Decimal kMax = Decimal::from_int(INT64_MAX);
  // The bound is the same on both sides, so a duration in range stays in range when its seconds
  // are negated.
  return d.seconds.abs() <= kMax;
}

std::string format_duration(Type type, const DurationValue& v) {
  bool negative = v.months < 0 || v.seconds.is_negative();
  std::int64_t months = v.months < 0 ? -v.months : v.months;
  Decimal secs = v.seconds.abs();
  std::string out = negative ? "-P" : "P";
  // At least one component has to be written, so zero gets a fixed text that depends on the type.
  // The sign is dropped here as well.
  if (months == 0 && secs.is_zero()) return type == Type::YearMonthDuration ? "P0M" : "PT0S";
  if (months / 12) out += fmt::format("{}Y", months / 12);
  if (months % 12) out += fmt::format("{}M", months % 12);
  if (!secs.is_zero()) {
    Decimal day = Decimal::from_int(86400);
    Decimal days = Decimal::div(secs, day)->truncate();
    Decimal rest = *Decimal::sub(secs, *Decimal::mul(days, day));
    if (!days.is_zero()) out += days.to_string() + "D";
    if (!rest.is_zero()) {
      out += "T";
      // Splits what is left after the days. For 7384.5 seconds, whole is 7384, giving 2H and 3M,
      // and the remaining 4 joins the fraction as 4.5S. Components that are zero are left out.
      std::int64_t whole = *rest.truncate().to_int64();
      Decimal frac = *Decimal::sub(rest, rest.truncate());
      if (whole / 3600) out += fmt::format("{}H", whole / 3600);
      if (whole % 3600 / 60) out += fmt::format("{}M", whole % 3600 / 60);
      Decimal s = *Decimal::add(Decimal::from_int(whole % 60), frac);
      if (!s.is_zero()) out += s.to_string() + "S";
    }
  }
  return out;
}

std::optional<Decimal> to_seconds(const DateTimeValue& v, int implicit_tz) {
  std::int64_t days = days_from_civil(v.year, v.month, v.day);
  std::int64_t tz = v.tz ? *v.tz : implicit_tz;
  // Computed in 128 bits because the product can exceed 64 bits before the range test. The offset
  // is subtracted to reach UTC: 1970-01-01T05:00:00+05:00 is 18000 - 18000 = 0. The fraction of
  // the second is added only after the test.
  __int128 whole = static_cast<__int128>(days) * 86400 + v.hour * 3600 + v.minute * 60 - tz * 60;
  if (whole > static_cast<__int128>(INT64_MAX) || whole < static_cast<__int128>(INT64_MIN)) return std::nullopt;
  return Decimal::add(Decimal::from_int(static_cast<std::int64_t>(whole)), v.second);
}

DateTimeValue from_seconds(Decimal seconds, std::optional<int> tz) {
  // Shifts from UTC to local time before splitting into fields. With no timezone the offset is 0
  // and the result has none either. The shifted whole seconds must fit 64 bits, since the
  // conversion below is not checked.
  Decimal local = *Decimal::add(seconds, Decimal::from_int(tz.value_or(0) * 60));
  Decimal whole = local.floor();
  std::int64_t total = *whole.to_int64();
  // Rounds the day down so that the rest is never negative: -0.5 has the floor -1, which is day -1
  // with rest 86399, giving 1969-12-31T23:59:59.5.
  std::int64_t days = total >= 0 ? total / 86400 : -((-total + 86399) / 86400);
  std::int64_t rest = total - days * 86400;
  DateTimeValue v;
  int month, day;
  civil_from_days(days, v.year, month, day);
  v.month = static_cast<std::int8_t>(month);
  v.day = static_cast<std::int8_t>(day);
  v.hour = static_cast<int>(rest / 3600);
  v.minute = static_cast<int>(rest % 3600 / 60);
  v.second = *Decimal::add(Decimal::from_int(rest % 60), *Decimal::sub(local, whole));
  v.tz = tz;
  return v;
}

std::optional<DateTimeValue> add_duration(const DateTimeValue& v, const DurationValue& d) {
  DateTimeValue r = v;
  if (d.months != 0) {
    // Months are counted from year 0, with January as 0. For 2023-01-31 plus one month the total
    // is 24277, which splits into 2023 and month 2, and the day drops from 31 to 28.
    std::int64_t total;
    if (__builtin_mul_overflow(r.year, 12, &total) || __builtin_add_overflow(total, r.month - 1, &total) ||
        __builtin_add_overflow(total, d.months, &total))
      return std::nullopt;
    // Floor division again, for totals before year 0: -1 is December of year -1.
    std::int64_t y = total >= 0 ? total / 12 : -((-total + 11) / 12);
    r.year = y;
    r.month = static_cast<int>(total - y * 12) + 1;
    r.day = static_cast<std::int8_t>(std::min<int>(r.day, days_in_month(r.year, r.month)));
  }
  if (!d.seconds.is_zero()) {
    // The implicit timezone 0 matches the offset from_seconds uses for a value without one, so
    // such a value keeps its local time.
    auto s = to_seconds(r, 0);
    if (!s) return std::nullopt;
    auto sum = Decimal::add(*s, d.seconds);
    if (!sum || !sum->floor().to_int64()) return std::nullopt;
    return from_seconds(*sum, r.tz);
  }
  return r;
}

// Removing a timezone, or giving one to a value that has none, leaves the local fields as they
// are. Only a change from one timezone to another keeps the instant and moves the fields: 12:00Z
// becomes 17:00+05:00.
DateTimeValue adjust_timezone(const DateTimeValue& v, std::optional<int> tz, int implicit_tz) {
  if (!tz) {
    DateTimeValue r = v;
    r.tz.reset();
    return r;
  }
  if (!v.tz) {
    DateTimeValue r = v;
    r.tz = tz;
    return r;
  }
  return from_seconds(*to_seconds(v, implicit_tz), tz);
}

}  // namespace korvane_xml::xpath
