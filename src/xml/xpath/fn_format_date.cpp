// fn:format-date, fn:format-time and fn:format-dateTime: pictures of
// [component presentation,width] markers among literal text, English names.
#include <algorithm>
#include <array>
#include <cctype>

#include "xml/xpath/fn_util.hpp"
#include "xml/xpath/namespaces.hpp"
#include "xml/xpath/numbering.hpp"

namespace korvane_xml::xpath {

namespace {

using namespace fnutil;
using numbering::FormatToken;

// Turns a date or time value and a picture string into text. format_date_time checks the value and
// works out any fallback prefix, then format_picture copies literal text and hands each bracketed
// marker to parse_marker and component. component picks the field, fills in the default
// presentation, and passes on to number, name, fraction or timezone, which do the writing. Errors
// in the picture or calendar raise FOFD1340, while a marker asking for a field the value's type
// lacks raises FOFD1350.
[[noreturn]] void bad_date_picture(const std::string& why) { fail("FOFD1340", "invalid date picture: " + why); }

constexpr std::array<const char*, 12> kMonths = {"january", "february", "march",     "april",   "may",      "june",
                                                 "july",    "august",   "september", "october", "november", "december"};
constexpr std::array<const char*, 7> kDays = {"monday", "tuesday", "wednesday", "thursday",
                                              "friday", "saturday", "sunday"};
constexpr std::array<const char*, 7> kDayAbbreviations = {"mon", "tues", "weds", "thur", "fri", "sat", "sun"};

// 1 = Monday ... 7 = Sunday.
int day_of_week(std::int64_t days) {
  std::int64_t w = (days + 3) % 7;  // 1970-01-01 was a Thursday
  // C++ remainders take the sign of the dividend, so days before 1970 need the correction: day -4,
  // a Sunday, gives -1, then 6, and returns 7.
  return static_cast<int>(w < 0 ? w + 7 : w) + 1;
}

int day_of_year(const DateTimeValue& v) {
  // Subtracting day numbers takes care of leap years: 1 March 2024 is day 61.
  return static_cast<int>(days_from_civil(v.year, v.month, v.day) - days_from_civil(v.year, 1, 1)) + 1;
}

// ISO week number: weeks start on Monday; week 1 holds the year's first Thursday.
int iso_week(const DateTimeValue& v) {
  std::int64_t days = days_from_civil(v.year, v.month, v.day);
  // The Thursday of the same Monday-to-Sunday week decides the year. The search starts a year
  // ahead because late December can belong to the next year: for 30 December 2024 the Thursday is
  // 2 January 2025, so week 1. For 1 January 2021 it is 31 December 2020, 365 days into 2020, so
  // week 53.
  std::int64_t thursday = days - day_of_week(days) + 4;
  // The year of that Thursday owns the week.
  std::int64_t y = v.year + 1;
  while (days_from_civil(y, 1, 1) > thursday) --y;
  return static_cast<int>((thursday - days_from_civil(y, 1, 1)) / 7) + 1;
}

// Week of the month: week 1 holds the month's first Thursday; days before it
// belong to the last week of the previous month, days after the last
// Thursday stay in the month's last week.
int week_of_month(const DateTimeValue& v) {
  std::int64_t days = days_from_civil(v.year, v.month, v.day);
  std::int64_t thursday = days - day_of_week(days) + 4;
  auto first_thursday = [](std::int64_t y, int m) {
    std::int64_t first = days_from_civil(y, m, 1);
    // Adding 7 keeps the remainder from going negative: a month starting on a Friday gives (4 - 5
    // + 7) % 7 = 6, so its first Thursday is the 7th.
    return first + (4 - day_of_week(first) + 7) % 7;
  };
  std::int64_t f = first_thursday(v.year, v.month);
  // The week belongs to the month before, counted from that month's first Thursday. For 1 March
  // 2024 the Thursday is 29 February and the count starts at 1 February: 28 / 7 + 1 = 5.
  if (thursday < f) f = v.month == 1 ? first_thursday(v.year - 1, 12) : first_thursday(v.year, v.month - 1);
  return static_cast<int>((thursday - f) / 7) + 1;
}

struct Marker {
  char component = 0;
  std::string presentation;  // first modifier, "" for the default
  char second = 0;           // 'o', 'c', 'a', 't' or none
  int min_width = 0;         // 0: none
  int max_width = 0;         // 0: none
};

int width_number(std::string_view s) {
  if (s == "*") return 0;
  // At most six digits are let through, so stoi below can't overflow.
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) ||
      s.size() > 6)
    bad_date_picture("bad width \"" + std::string(s) + "\"");
  int n = std::stoi(std::string(s));
  if (n == 0) bad_date_picture("a width of zero");
  return n;
}

Marker parse_marker(std::string text) {
  std::erase_if(text, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
  if (text.empty()) bad_date_picture("an empty marker");
  Marker m;
  m.component = text[0];
  if (std::string_view("YMDdFWwHhPmsfZzCE").find(m.component) == std::string_view::npos)
    bad_date_picture(std::string("unknown component ") + m.component);
  std::string rest = text.substr(1);
  // The last comma starts the width, so earlier ones can serve as grouping separators in the
  // presentation: "Y9,999,*" has the presentation "9,999" and no width limits.
  if (auto comma = rest.rfind(','); comma != std::string::npos) {
    std::string width = rest.substr(comma + 1);
    rest.resize(comma);
    auto dash = width.find('-');
    m.min_width = width_number(width.substr(0, dash));
    if (dash != std::string::npos) m.max_width = width_number(width.substr(dash + 1));
    // A maximum of 0 stands for no limit, as "*" does, and so isn't compared with the minimum.
    if (m.max_width && m.min_width > m.max_width) bad_date_picture("a maximum width below the minimum");
  }
  // A single character is left as the presentation: "a" alone is a format token, while "1o" splits
  // into "1" and the modifier 'o'.
  if (rest.size() >= 2 && std::string_view("otca").find(rest.back()) != std::string_view::npos) {
    m.second = rest.back();
    rest.pop_back();
  }
  m.presentation = rest;
  return m;
}

std::string default_presentation(char component) {
  switch (component) {
    case 'F': case 'P': case 'C': case 'E': return "n";
    case 'm': case 's': return "01";
    case 'Z': case 'z': return "01:01";
    default: return "1";
  }
}

std::string cased(std::string name, std::string_view style) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    // "N" gives capitals throughout and "Nn" a capital at the start and after a space; other
    // styles give small letters.
    bool up = style == "N" || (style == "Nn" && (i == 0 || name[i - 1] == ' '));
    name[i] = static_cast<char>(up ? std::toupper(c) : std::tolower(c));
  }
  return name;
}

FormatToken token_of(const std::string& presentation) {
  FormatToken t;
  if (!numbering::parse_token(to_u32(presentation), t)) bad_date_picture("bad format token \"" + presentation + "\"");
  return t;
}

int digit_signs(const FormatToken& t) {
  return t.kind == FormatToken::Kind::Decimal ? t.mandatory + t.optional : 0;
}

std::string number(std::int64_t value, const Marker& m, bool is_year) {
  FormatToken t = token_of(m.presentation);
  int max = m.max_width;
  // A year token with two or more digit signs also limits the width: "01" turns 2024 into 24,
  // while a plain "1" prints the year in full.
  if (is_year && !max && digit_signs(t) > 1) max = digit_signs(t);
  // Negating as unsigned also works for the smallest 64-bit value, which has no positive signed
  // counterpart. The sign isn't printed.
  std::uint64_t v = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  // Keeps the low digits. From 19 digits on there is nothing to cut, as a 64-bit signed value has
  // no more than that.
  if (is_year && max && t.kind == FormatToken::Kind::Decimal && max < 19) {
    std::uint64_t p = 1;
    for (int i = 0; i < max; ++i) p *= 10;
    v %= p;
  }
  return numbering::format(v, t, m.second == 'o', m.min_width);
}

// Fractional seconds: digits after the point, truncated, padded on the right.
std::string fraction(const Decimal& seconds, const Marker& m) {
  std::string digits = seconds.to_string();
  auto dot = digits.find('.');
  digits = dot == std::string::npos ? "" : digits.substr(dot + 1);
  // Fraction digits count from the point rightwards, while the number formatter works on integers.
  // Token and digits are therefore reversed, formatted, and the result reversed back.
  std::u32string token = to_u32(m.presentation);
  std::reverse(token.begin(), token.end());
  FormatToken t;
  if (!numbering::parse_token(token, t)) bad_date_picture("bad fractional seconds token");
  // The leading "0" covers a missing fraction, and 18 digits fit in 64 bits.
  if (t.kind != FormatToken::Kind::Decimal) return numbering::format(std::stoull("0" + digits.substr(0, 18)), t, false);
  // With "001" both limits are 3, so .12 becomes 120 and .98765 becomes 987. A single digit sign
  // without a width sets no maximum. Trailing zeros go only down to the minimum, and at least one
  // digit remains.
  int min = std::max(t.mandatory, m.min_width);
  int max = m.max_width ? std::max(m.max_width, min) : (digit_signs(t) > 1 ? digit_signs(t) : 0);
  if (max && static_cast<int>(digits.size()) > max) digits.resize(static_cast<std::size_t>(max));
  while (static_cast<int>(digits.size()) > std::max(min, 1) && digits.back() == '0') digits.pop_back();
  while (static_cast<int>(digits.size()) < std::max(min, 1)) digits += '0';
  std::reverse(digits.begin(), digits.end());
  std::u32string out = to_u32(numbering::write_digits(digits, t));
  std::reverse(out.begin(), out.end());
  return to_utf8(out);
}

// A name, abbreviated to fit the maximum width (`abbreviation` when it fits).
std::string name(std::string text, const Marker& m, std::string_view abbreviation = {}) {
  if (m.max_width && static_cast<int>(text.size()) > m.max_width) {
    // With a maximum of 4, "wednesday" becomes "weds"; with 3 that abbreviation is too long, so
    // the full name is cut to "wed".
    if (!abbreviation.empty() && static_cast<int>(abbreviation.size()) <= m.max_width) text = abbreviation;
    else text.resize(static_cast<std::size_t>(std::max(m.max_width, 3)));
  }
  return cased(std::move(text), m.presentation);
}

std::string timezone(const std::optional<std::int16_t>& tz, const Marker& m, bool gmt) {
  if (!tz) return m.presentation == "Z" ? "J" : "";
  int off = *tz;
  if (m.presentation == "Z") {
    // Letters exist for whole hours up to 12 either way; other offsets go on to the numeric form.
    // The index starts at -12 hours: -300 minutes gives -5 + 12 = 7, the letter R.
    if (off % 60 == 0 && off >= -720 && off <= 720) {
      static const char kLetters[] = "YXWVUTSRQPONZABCDEFGHIKLM";
      return std::string(1, kLetters[off / 60 + 12]);
    }
  }
  if (m.second == 't' && off == 0) return "Z";
  std::string presentation = m.presentation == "Z" || m.presentation == "N" || m.presentation.starts_with("N") ||
                                     m.presentation.empty()
                                 ? "01:01"
                                 : m.presentation;
  if (gmt && m.presentation.empty()) presentation = "01:01";
  std::u32string p = to_u32(presentation);
  int digits = 0;
  std::size_t sep_at = std::u32string::npos;
  // Counts digits and finds the first separator, which together choose the layout below.
  // Characters beyond ASCII count as digits, so tokens in other digit families work.
  for (std::size_t i = 0; i < p.size(); ++i) {
    auto c = p[i];
    if ((c >= U'0' && c <= U'9') || c > 0x7f) ++digits;
    else if (sep_at == std::u32string::npos) sep_at = i;
  }
  FormatToken t;
  if (!numbering::parse_token(p, t)) bad_date_picture("bad timezone token");
  char32_t zero = t.zero;
  auto write = [&](int n, int width) {
    std::string s = std::to_string(n);
    while (static_cast<int>(s.size()) < width) s.insert(0, "0");
    std::string out;
    // Shifts each digit into the family whose zero the token uses.
    for (char c : s) append_utf8(out, zero + static_cast<char32_t>(c - '0'));
    return out;
  };
  int h = std::abs(off) / 60, mins = std::abs(off) % 60;
  std::string out = gmt ? "GMT" : "";
  if (gmt && off == 0 && m.presentation.empty()) return "GMT+00:00";
  out += off < 0 ? "-" : "+";
  // The token's shape sets the layout. For 330 minutes, "01:01" gives +05:30, "0101" gives +0530,
  // and "0" gives +5:30, where the minutes would be left out if zero.
  if (sep_at != std::u32string::npos) {
    out += write(h, static_cast<int>(sep_at));
    append_utf8(out, p[sep_at]);
    out += write(mins, 2);
  } else if (digits <= 2) {
    out += write(h, digits);
    if (mins) out += ":" + write(mins, 2);
  } else {
    out += write(h, digits - 2) + write(mins, 2);
  }
  return out;
}

std::string component(const DateTimeValue& v, Type type, Marker m) {
  bool has_date = type != Type::Time, has_time = type != Type::Date;
  // Date fields are refused for a time, and the next check refuses time fields for a date. The
  // timezone and calendar markers are in neither list and work for every type.
  if (std::string_view("YMDdFWwE").find(m.component) != std::string_view::npos && !has_date)
    fail("FOFD1350", std::string("no component ") + m.component + " in a time");
  if (std::string_view("HhPmsf").find(m.component) != std::string_view::npos && !has_time)
    fail("FOFD1350", std::string("no component ") + m.component + " in a date");
  bool names = m.presentation == "N" || m.presentation == "n" || m.presentation == "Nn";
  // The default has to be in place before `names` is worked out on the next line: a bare [F]
  // becomes "n" and prints a name, while a bare [M] becomes "1" and prints a number.
  if (m.presentation.empty()) m.presentation = default_presentation(m.component);
  names = m.presentation == "N" || m.presentation == "n" || m.presentation == "Nn";
  std::int64_t days = days_from_civil(v.year, v.month, v.day);
  int h = v.hour;
  switch (m.component) {
    // A component without a name form falls back to digits when asked for one; the comma
    // expression replaces the presentation first.
    case 'Y': return names ? number(v.year, (m.presentation = "1", m), true) : number(v.year, m, true);
    case 'M': return names ? name(kMonths[static_cast<std::size_t>(v.month - 1)], m) : number(v.month, m, false);
    case 'D': break;
    case 'd': return number(day_of_year(v), names ? (m.presentation = "1", m) : m, false);
    case 'F':
      return names ? name(kDays[static_cast<std::size_t>(day_of_week(days) - 1)], m,
                          kDayAbbreviations[static_cast<std::size_t>(day_of_week(days) - 1)])
                   : number(day_of_week(days), m, false);
    case 'W': return number(iso_week(v), names ? (m.presentation = "1", m) : m, false);
    case 'w': return number(week_of_month(v), names ? (m.presentation = "1", m) : m, false);
    case 'H': break;
    // Hours 0 and 12 both show as 12, and 13 as 1.
    case 'h': return number(h % 12 == 0 ? 12 : h % 12, names ? (m.presentation = "1", m) : m, false);
    // Hour 12 counts as pm and hour 0 as am. A numeric presentation is replaced, since this part
    // has no number.
    case 'P': return name(h < 12 ? "am" : "pm", names ? m : (m.presentation = "n", m));
    case 'm': return number(v.minute, names ? (m.presentation = "01", m) : m, false);
    case 's': {
      auto whole = v.second.truncate().to_int64().value_or(0);
      return number(whole, names ? (m.presentation = "01", m) : m, false);
    }
    case 'f': return fraction(v.second, names ? (m.presentation = "1", m) : m);
    case 'Z': return timezone(v.tz, m, false);
    case 'z': return timezone(v.tz, m, true);
    case 'C': return name("ISO", m);
    case 'E': return name(v.year > 0 ? "AD" : "BC", m);
  }
  // The cases that break out of the switch are D and H, so what gets past this line is the hour.
  if (m.component == 'D') return number(v.day, names ? (m.presentation = "1", m) : m, false);
  return number(h, names ? (m.presentation = "1", m) : m, false);
}

std::string format_picture(const DateTimeValue& v, Type type, std::string_view picture) {
  std::string out;
  for (std::size_t i = 0; i < picture.size(); ++i) {
    char c = picture[i];
    if (c == '[') {
      // Doubled brackets stand for one literal bracket and must be tested before a marker is
      // looked for: "[[[Y]]]" prints the year in brackets.
      if (i + 1 < picture.size() && picture[i + 1] == '[') {
        out += '[', ++i;
        continue;
      }
      auto close = picture.find(']', i);
      if (close == std::string_view::npos) bad_date_picture("a '[' without ']'");
      out += component(v, type, parse_marker(std::string(picture.substr(i + 1, close - i - 1))));
      i = close;
    } else if (c == ']') {
      if (i + 1 >= picture.size() || picture[i + 1] != ']') bad_date_picture("a ']' outside a marker");
      out += ']', ++i;
    } else {
      out += c;
    }
  }
  return out;
}

bool known_calendar(std::string_view c) {
  static constexpr std::string_view kCalendars[] = {"AD", "AH", "AME", "AM", "AP", "AS", "BE", "CB", "CE",
                                                     "CL", "CS", "EE",  "FE", "ISO", "JE", "KE", "KY", "ME",
                                                     "MH", "OS", "RS",  "SE", "SH", "SS", "TE", "VE", "VS"};
  return std::find(std::begin(kCalendars), std::end(kCalendars), c) != std::end(kCalendars);
}

// "[Calendar: AD]" and "[Language: en]" prefixes for what is not supported.
std::string fallbacks(CallContext& cx, Args& a) {
  std::string out;
  if (a.size() > 1) {
    auto lang = opt_str(a[2]);
    if (lang && !lang->empty() && !lang->starts_with("en")) out += "[Language: en]";
    auto cal = opt_str(a[3]);
    opt_str(a[4]);
    if (cal) {
      std::string c(trim_whitespace(*cal));
      // An empty namespace is dropped, so "Q{}AD" is checked as plain "AD".
      if (c.starts_with("Q{}")) c.erase(0, 3);
      if (c.starts_with("Q{")) {
        auto close = c.find('}');
        if (close == std::string::npos || close + 1 >= c.size()) bad_date_picture("bad calendar " + c);
      } else if (auto colon = c.find(':'); colon != std::string::npos) {
        if (colon == 0 || !cx.ev.static_context().lookup(c.substr(0, colon))) bad_date_picture("bad calendar " + c);
      } else if (!known_calendar(c)) {
        bad_date_picture("unknown calendar " + c);
      } else if (c != "AD" && c != "ISO" && c != "CE") {
        // Put in front, so the calendar note precedes the language note when both apply.
        out = "[Calendar: AD]" + out;
      }
    }
  }
  return out;
}

template <Type T>
Sequence format_date_time(CallContext& cx, Args& a) {
  auto value = opt_atomic(a[0]);
  std::string picture = str(a[1]);
  Args rest;
  // Two empty places are added so that language, calendar and place land at the indexes 2 to 4
  // that fallbacks reads. With two arguments `rest` stays empty and there is no prefix.
  if (a.size() > 2) rest = {Sequence{}, Sequence{}, a[2], a[3], a[4]};
  std::string prefix = fallbacks(cx, rest);
  // Comes after fallbacks, so a bad calendar fails even for an empty value, whereas the picture is
  // parsed only when there is something to format.
  if (!value) return {};
  if (value->type() == Type::UntypedAtomic) *value = cast(*value, T);
  if (!derives_from(value->type(), T))
    fail("XPTY0004", "expected xs:" + std::string(type_name(T)) + ", got xs:" + std::string(type_name(value->type())));
  return string(prefix + format_picture(value->dt(), T, picture));
}

}  // namespace

void add_date_format_functions(std::vector<Builtin>& out) {
  // Two or five arguments are accepted and nothing between, hence separate entries.
  for (int arity : {2, 5}) {
    out.push_back({ns::kFn, "format-date", arity, arity, format_date_time<Type::Date>});
    out.push_back({ns::kFn, "format-time", arity, arity, format_date_time<Type::Time>});
    out.push_back({ns::kFn, "format-dateTime", arity, arity, format_date_time<Type::DateTime>});
  }
}

}  // namespace korvane_xml::xpath
