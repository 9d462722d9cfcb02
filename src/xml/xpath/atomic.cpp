/*
 * Converts XPath atomic values between their types and to and from text. cast looks at source and
 * target: text goes to from_string, which parses by target type, and other sources go to
 * numeric_cast, date_cast or a copy of the payload under the new type. Results of integer types
 * pass through make_integer, which holds them to the target's range. The parsing helpers return an
 * empty optional for malformed text and their caller picks the error code; castable turns such
 * errors into false, except XPST0080.
 */
#include "xml/xpath/atomic.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "xml/utf8.hpp"
#include "xml/xpath/error.hpp"

namespace korvane_xml::xpath {

namespace {

// Digits and exponent of the shortest round-trip form.
std::string format_floating(double d, bool single) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "INF" : "-INF";
  if (d == 0) return std::signbit(d) ? "-0" : "0";
  // The shortest scientific form of a double takes at most 24 characters, so to_chars cannot run
  // out of room.
  char buf[64];
  // Narrowing to float first gives the shortest digits for a float: the float 0.1, held as a
  // double, prints as 0.1 and not as 0.10000000149011612.
  auto res = single ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(d), std::chars_format::scientific)
                    : std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  auto e = sci.find('e');
  // The exponent comes as "+03" or "-04"; atoi copes with both the sign and the leading zero.
  int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  double a = std::fabs(d);
  std::string out;
  // Plain notation from 0.000001 up to but not including 1000000, exponent notation elsewhere.
  if (a >= 1e-6 && a < 1e6) {
    int point = exponent + 1;  // digits before the decimal point
    // Three layouts by where the point falls. 1.5e-04 has digits "15" and point -3, giving "0." +
    // "000" + "15". 1.5e+03 has point 4, so two zeros are added: "1500". 1.25e+01 has point 2,
    // inside the digits: "12.5".
    if (point <= 0) {
      out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
      out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
    } else {
      out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    }
  } else {
    // The mantissa always shows a fraction: 1e+06 becomes "1.0E6" and 1.25e-07 becomes "1.25E-7".
    out = digits.substr(0, 1) + "." + (digits.size() > 1 ? digits.substr(1) : "0") + "E" + std::to_string(exponent);
  }
  return negative ? "-" + out : out;
}

// Nullopt when malformed; FOCA0003 past the digits a decimal may have.
std::optional<Atomic> parse_integer(std::string_view s, Type t) {
  std::string_view digits = s;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  // 18 digits stay below 10^18, so neither the sum nor its negation can overflow std::int64_t.
  // Longer input takes the Decimal route, even when its value would fit.
  if (digits.size() <= 18) {
    std::int64_t v = 0;
    for (char c : digits) v = v * 10 + (c - '0');
    return make_integer(s.front() == '-' ? -v : v, t);
  }
  auto v = Decimal::parse(s);
  if (!v) fail("FOCA0003", "integer value too large: " + std::string(s));
  return make_integer(*v, t);
}

std::string hex_encode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Reading each byte as unsigned keeps those above 0x7F from giving a negative index.
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::optional<std::string> hex_decode(std::string_view s) {
  // Each byte needs two digits, so an odd length is malformed; the empty string decodes to no
  // bytes.
  if (s.size() % 2) return std::nullopt;
  std::string out;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < s.size(); i += 2) {
    int hi = nibble(s[i]), lo = nibble(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

constexpr std::string_view kB64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64_encode(std::string_view bytes) {
  std::string out;
  std::size_t i = 0;
  // Three bytes make 24 bits, written as four groups of 6, highest first. The loop stops with 0, 1
  // or 2 bytes left, which the branches below pad.
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += kB64[v & 63];
  }
  if (i + 1 == bytes.size()) {
    // The single byte 4D becomes 0x4D0000, whose top two groups are 19 and 16: "TQ==".
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view in) {
  std::string s;
  // White space may stand anywhere, even within a group of four, so it goes before the length is
  // checked.
  for (char c : in)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') s += c;
  if (s.size() % 4) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < s.size(); i += 4) {
    unsigned v = 0;
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s[i + static_cast<std::size_t>(k)];
      if (c == '=') {
        // Padding may fill only the third and fourth place of the last group. A "=" still shifts v
        // by 6 bits, so the data bits end up where a full group would have them.
        if (i + 4 != s.size() || k < 2) return std::nullopt;
        ++pad;
        v <<= 6;
        continue;
      }
      // A digit after "=" in the same group, as in "TQ=A", is malformed.
      if (pad) return std::nullopt;
      auto pos = kB64.find(c);
      if (pos == std::string_view::npos) return std::nullopt;
      v = (v << 6) | static_cast<unsigned>(pos);
    }
    // The bits a padded group leaves unused must be zero ("AP9=" is not base64).
    if ((pad == 1 && (v & 0xFF) != 0) || (pad == 2 && (v & 0xFFFF) != 0)) return std::nullopt;
    // One "=" leaves two bytes and two leave one: "TQ==" gives v = 0x4D0000, and only 4D is
    // written.
    out += static_cast<char>(v >> 16);
    if (pad < 2) out += static_cast<char>((v >> 8) & 255);
    if (pad < 1) out += static_cast<char>(v & 255);
  }
  return out;
}

// Accepts parts of 1 to 8 characters joined by "-": letters only in the first, letters or digits
// in the later ones. "en-" fails because the part after the hyphen is empty.
bool valid_language(std::string_view s) {
  std::size_t i = 0;
  bool first = true;
  while (true) {
    std::size_t start = i;
    while (i < s.size() && (std::isalpha(static_cast<unsigned char>(s[i])) ||
                            (!first && std::isdigit(static_cast<unsigned char>(s[i])))))
      ++i;
    if (i == start || i - start > 8) return false;
    first = false;
    if (i == s.size()) return true;
    if (s[i++] != '-') return false;
  }
}

bool valid_derived_string(std::string_view s, Type t) {
  // The libxml2 validators need a NUL-terminated string, which a string_view does not promise.
  // Their second argument, 0, refuses white space at either end, and they return 0 for a valid
  // name.
  std::string z(s);
  const xmlChar* x = reinterpret_cast<const xmlChar*>(z.c_str());
  switch (t) {
    case Type::NormalizedString: return s.find_first_of("\t\n\r") == std::string_view::npos;
    case Type::Token: return collapse_whitespace(s) == s;
    case Type::Language: return valid_language(s);
    case Type::NMTOKEN: return xmlValidateNMToken(x, 0) == 0;
    case Type::Name: return xmlValidateName(x, 0) == 0;
    case Type::NCName:
    case Type::ID:
    case Type::IDREF:
    case Type::ENTITY: return xmlValidateNCName(x, 0) == 0;
    default: return true;
  }
}

[[noreturn]] void invalid_value(std::string_view s, Type t) {
  fail("FORG0001", "invalid value \"" + std::string(s) + "\" for xs:" + std::string(type_name(t)));
}

// Parses text as type t. The branch order matters: string types come first because white space
// counts in some of them, while the types below work on trimmed text. `resolver` is used for
// QNames alone, and errors quote the text as given, before trimming.
Atomic from_string(std::string_view raw, Type t, const PrefixResolver* resolver) {
  if (t == Type::String || t == Type::UntypedAtomic) return {t, std::string(raw)};
  if (derives_from(t, Type::String)) {
    // normalizedString turns each tab, line feed and carriage return into a space but keeps their
    // number; the other derived string types also collapse runs and trim the ends. The check that
    // follows sees the adjusted text, so " en " is a valid language.
    std::string v = t == Type::NormalizedString ? std::string(raw) : collapse_whitespace(raw);
    if (t == Type::NormalizedString)
      for (char& c : v)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    if (!valid_derived_string(v, t)) invalid_value(raw, t);
    return {t, std::move(v)};
  }
  std::string_view s = trim_whitespace(raw);
  if (t == Type::AnyURI) return {t, collapse_whitespace(raw)};
  if (t == Type::Boolean) {
    if (s == "true" || s == "1") return Atomic::boolean(true);
    if (s == "false" || s == "0") return Atomic::boolean(false);
    invalid_value(raw, t);
  }
  if (is_integer_type(t)) {
    auto v = parse_integer(s, t);
    if (!v) invalid_value(raw, t);
    return *v;
  }
  if (t == Type::Decimal) {
    auto v = Decimal::parse(s);
    if (!v) {
      // Well-formed text that Decimal cannot hold gets a range error instead of being reported as
      // malformed.
      if (Decimal::is_lexical(s)) fail("FOCA0001", "decimal value out of range");
      invalid_value(raw, t);
    }
    return Atomic::decimal(*v);
  }
  if (t == Type::Double || t == Type::Float) {
    auto v = parse_double(s);
    if (!v) invalid_value(raw, t);
    return t == Type::Double ? Atomic::dbl(*v) : Atomic::flt(*v);
  }
  if (t == Type::Duration || t == Type::YearMonthDuration || t == Type::DayTimeDuration) {
    auto v = parse_duration(t, s);
    if (!v) invalid_value(raw, t);
    return {t, *v};
  }
  if (derives_from(t, Type::DateTime) || t == Type::Date || t == Type::Time || t == Type::GYear ||
      t == Type::GYearMonth || t == Type::GMonth || t == Type::GMonthDay || t == Type::GDay) {
    auto v = parse_datetime(t, s);
    if (!v) invalid_value(raw, t);
    return {t, *v};
  }
  if (t == Type::HexBinary) {
    auto v = hex_decode(s);
    if (!v) invalid_value(raw, t);
    return {t, std::move(*v)};
  }
  if (t == Type::Base64Binary) {
    auto v = base64_decode(s);
    if (!v) invalid_value(raw, t);
    return {t, std::move(*v)};
  }
  if (t == Type::QName || t == Type::NOTATION) {
    std::string z(s);
    // Validating before the split means that a colon, if there is one, has a non-empty name on
    // both sides.
    if (xmlValidateQName(reinterpret_cast<const xmlChar*>(z.c_str()), 0) != 0) invalid_value(raw, t);
    auto colon = z.find(':');
    QNameValue q;
    if (colon != std::string::npos) {
      q.prefix = z.substr(0, colon);
      q.local = z.substr(colon + 1);
    } else {
      q.local = z;
    }
    // A resolver is required even for a name without a prefix, because the empty prefix is looked
    // up too.
    if (!resolver) fail("FONS0004", "no namespace resolver for \"" + z + "\"");
    auto uri = (*resolver)(q.prefix);
    // An unbound prefix is an error, but an unbound empty prefix leaves the name in no namespace.
    if (!uri && !q.prefix.empty()) fail("FONS0004", "no namespace bound to prefix \"" + q.prefix + "\"");
    if (uri) q.uri = *uri;
    return {t, std::move(q)};
  }
  fail("XPST0080", "cannot cast to xs:" + std::string(type_name(t)));
}

bool is_date_family(Type t) {
  return derives_from(t, Type::DateTime) || t == Type::Date || t == Type::Time || t == Type::GYear ||
         t == Type::GYearMonth || t == Type::GMonth || t == Type::GMonthDay || t == Type::GDay;
}

[[noreturn]] void forbidden(Type from, Type to) {
  fail("XPTY0004", "cannot cast xs:" + std::string(type_name(from)) + " to xs:" + std::string(type_name(to)));
}

Decimal double_to_decimal(double d) {
  auto v = Decimal::from_double(d);
  if (!v) fail("FOCA0002", "cannot cast NaN or INF to xs:decimal");
  return *v;
}

// Casts among numbers and booleans; cast has already turned away other sources. `from` is the
// primitive type, by which Integer and Decimal are separate cases.
Atomic numeric_cast(const Atomic& a, Type t) {
  Type from = primitive_type(a.type());
  if (t == Type::Double || t == Type::Float) {
    // Booleans are mapped here because to_double rejects them.
    double d = from == Type::Boolean ? (a.b() ? 1.0 : 0.0) : to_double(a);
    return t == Type::Double ? Atomic::dbl(d) : Atomic::flt(d);
  }
  if (t == Type::Decimal) {
    if (from == Type::Integer) return Atomic::decimal(a.integer_value());
    if (from == Type::Decimal) return Atomic::decimal(a.dec());
    if (from == Type::Boolean) return Atomic::decimal(Decimal::from_int(a.b() ? 1 : 0));
    return Atomic::decimal(double_to_decimal(a.d()));
  }
  // integer types
  if (from == Type::Integer) return a.big_integer() ? make_integer(a.integer_value(), t) : make_integer(a.i(), t);
  if (from == Type::Boolean) return make_integer(a.b() ? 1 : 0, t);
  // The fraction is dropped before the range check, so the decimal 255.9 fits unsignedByte as 255.
  if (from == Type::Decimal) return make_integer(a.dec().truncate(), t);
  double d = a.d();
  if (std::isnan(d) || std::isinf(d)) fail("FOCA0002", "cannot cast NaN or INF to xs:integer");
  // Rounds towards zero: -3.7 becomes -3.
  d = std::trunc(d);
  // 9.2e18 lies just below 2^63, about 9.223e18. Converting a double beyond the range of
  // std::int64_t is undefined behaviour, so larger values go through Decimal.
  if (std::fabs(d) < 9.2e18) return make_integer(static_cast<std::int64_t>(d), t);
  return make_integer(double_to_decimal(d).truncate(), t);
}

Atomic date_cast(const Atomic& a, Type t) {
  const DateTimeValue& v = a.dt();
  Type from = primitive_type(a.type());
  // Comparing primitive types lets dateTimeStamp and dateTime turn into each other; the value is
  // copied whole, but a dateTimeStamp must have a timezone.
  if (from == t || (t == Type::DateTimeStamp && from == Type::DateTime)) {
    if (t == Type::DateTimeStamp && !v.tz) invalid_value(to_string(a), t);
    return {t, v};
  }
  DateTimeValue r;
  // The timezone survives each conversion, including those that drop the date or the time.
  r.tz = v.tz;
  if (from == Type::DateTime) {
    if (t == Type::Time) {
      r.hour = v.hour;
      r.minute = v.minute;
      r.second = v.second;
      return {t, r};
    }
  } else if (from != Type::Date || t == Type::Time) {
    // Only dateTime and date can be turned into other types of this family, and a date has no time
    // of day to give.
    forbidden(a.type(), t);
  }
  r.year = v.year;
  r.month = v.month;
  r.day = v.day;
  // Components the target lacks get fixed values, so dates that differ only in them give equal
  // results: 2020-05-05 and 2021-05-09 both become 1972-05-01 as gMonth. 1972 is a leap year, so a
  // gMonthDay of 29 February is a real date, and December has room for a gDay of 31.
  switch (t) {
    case Type::DateTime:
    case Type::Date: break;
    case Type::GYear: r.month = 12, r.day = 1; break;
    case Type::GYearMonth: r.day = 1; break;
    case Type::GMonth: r.year = 1972, r.day = 1; break;
    case Type::GMonthDay: r.year = 1972; break;
    case Type::GDay: r.year = 1972, r.month = 12; break;
    default: forbidden(a.type(), t);
  }
  return {t, r};
}

}  // namespace

std::string format_double(double d) { return format_floating(d, false); }
std::string format_float(double f) { return format_floating(f, true); }

// Appends a piece with its white space collapsed. space_ outlives the call, so a run split between
// pieces still becomes one space: "a " followed by " b" gives "a b".
void WhitespaceCollapser::add(std::string_view s) {
  std::size_t at = out_.size();
  // Room for the piece and one space before it; written in place.
  out_.resize_and_overwrite(at + s.size() + 1, [&](char* buf, std::size_t) {
    char* w = buf + at;
    for (char c : s) {
      if (utf8::is_xml_space(c)) {
        space_ = true;
        continue;
      }
      // A space is written only once a further character arrives, and never at the very start, so
      // neither end of the result gains one. Each space written stands for at least one
      // white-space byte of this piece or for the one carried over, which keeps w within the
      // buffer.
      if (space_ && w != buf) *w++ = ' ';
      space_ = false;
      *w++ = c;
    }
    return static_cast<std::size_t>(w - buf);
  });
}

std::string collapse_whitespace(std::string_view s) {
  WhitespaceCollapser out(s.size());
  out.add(s);
  return out.take();
}

std::string_view trim_whitespace(std::string_view s) {
  while (!s.empty() && utf8::is_xml_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && utf8::is_xml_space(s.back())) s.remove_suffix(1);
  return s;
}

// Checks the syntax by hand because strtod takes more than XML Schema allows, such as "0x10",
// "infinity" and leading white space. ".5" and "5." pass; "." and "1e" do not.
std::optional<double> parse_double(std::string_view s) {
  if (s == "INF" || s == "+INF") return HUGE_VAL;
  if (s == "-INF") return -HUGE_VAL;
  if (s == "NaN") return std::nan("");
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  bool digits = false;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, digits = true;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, digits = true;
  }
  if (!digits) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    bool exp = false;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, exp = true;
    if (!exp) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  // strtod needs a terminating NUL, which the view may lack. A magnitude too large for a double,
  // such as "1e999", becomes infinity.
  std::string z(s);
  return std::strtod(z.c_str(), nullptr);
}

Atomic make_integer(std::int64_t value, Type t) {
  IntRange r = integer_range(t);
  // The bounds are inclusive; a value outside them gives FORG0001.
  if (value < r.min || value > r.max) invalid_value(std::to_string(value), t);
  return {t, value};
}

Atomic make_integer(const Decimal& value, Type t) {
  // A value that fits std::int64_t goes to the other overload, so it gets the int64 form and the
  // exact range check.
  if (auto small = value.to_int64(false)) return make_integer(*small, t);
  // Beyond 64 bits: only the types unbounded on that side, and unsignedLong up to 2^64 - 1.
  static const Decimal kUnsignedLongMax = *Decimal::parse("18446744073709551615");
  bool fits = false;
  // From here the value is outside the range of std::int64_t, so its sign alone settles the
  // half-bounded types: a non-negative one is certainly above 0 and a negative one certainly
  // below. Narrower types such as xs:int fall to the default and fail.
  switch (t) {
    case Type::Integer: fits = true; break;
    case Type::NonNegativeInteger:
    case Type::PositiveInteger: fits = !value.is_negative(); break;
    case Type::UnsignedLong: fits = !value.is_negative() && value <= kUnsignedLongMax; break;
    case Type::NonPositiveInteger:
    case Type::NegativeInteger: fits = value.is_negative(); break;
    default: break;
  }
  if (!fits) invalid_value(value.to_string(), t);
  return Atomic::integer(value, t);
}

double to_double(const Atomic& a) {
  switch (primitive_type(a.type())) {
    case Type::Integer: return a.big_integer() ? a.integer_value().to_double() : static_cast<double>(a.i());
    case Type::Decimal: return a.dec().to_double();
    case Type::Double:
    case Type::Float: return a.d();
    default: fail("XPTY0004", "not a numeric value");
  }
}

std::string to_string(const Atomic& a) {
  Type t = a.type();
  // Types not listed leave the switch: the date and time types have their own formatter, and the
  // rest, strings and URIs among them, already hold their text.
  switch (primitive_type(t)) {
    case Type::Boolean: return a.b() ? "true" : "false";
    case Type::Integer: return a.big_integer() ? a.integer_value().to_string() : std::to_string(a.i());
    case Type::Decimal: return a.dec().to_string();
    case Type::Double: return format_double(a.d());
    case Type::Float: return format_float(a.d());
    case Type::QName:
    case Type::NOTATION: return a.q().lexical();
    case Type::Duration: return format_duration(t, a.dur());
    // Binary values hold raw bytes, and the encoding is applied only when text is wanted.
    case Type::HexBinary: return hex_encode(a.s());
    case Type::Base64Binary: return base64_encode(a.s());
    default: break;
  }
  if (is_date_family(t)) return format_datetime(t, a.dt());
  return a.s();
}

namespace {

// xs:numeric is the union of xs:double, xs:float and xs:decimal: a numeric
// value keeps its type, anything else becomes the first member that accepts it.
Atomic cast_to_numeric(const Atomic& a) {
  if (is_numeric(a.type())) return a;
  return cast(a, Type::Double);
}

}  // namespace

// The order of the tests carries the rules. Targets that no cast may name are refused first, even
// when the value already has that type. Text sources come next, since they may become any type
// that from_string can parse. After that each target type names the sources it accepts, and
// anything else ends in forbidden.
Atomic cast(const Atomic& a, Type t, const PrefixResolver* resolver) {
  Type from = a.type();
  Type pf = primitive_type(from);
  if (t == Type::AnyAtomic || t == Type::NOTATION)
    fail("XPST0080", "cannot cast to abstract type xs:" + std::string(type_name(t)));
  if (t == Type::Error) fail("FORG0001", "no value can be cast to xs:error");
  if (t == Type::Numeric) return cast_to_numeric(a);
  if (from == t) return a;
  if (pf == Type::String || pf == Type::UntypedAtomic) return from_string(a.s(), t, resolver);
  if (t == Type::String || t == Type::UntypedAtomic) return {t, to_string(a)};
  // Goes by way of text so that the target's own rules apply: the integer 5 can become an NMTOKEN
  // but not a Name, which may not begin with a digit.
  if (derives_from(t, Type::String)) return from_string(to_string(a), t, resolver);
  if (t == Type::AnyURI) {
    if (pf == Type::AnyURI) return {t, a.s()};
    forbidden(from, t);
  }
  bool from_num = is_numeric(pf) || pf == Type::Boolean;
  if (t == Type::Boolean) {
    if (pf == Type::Boolean) return a;
    if (!is_numeric(pf)) forbidden(from, t);
    if (pf == Type::Integer) return Atomic::boolean(a.i() != 0);
    if (pf == Type::Decimal) return Atomic::boolean(!a.dec().is_zero());
    // Zero of either sign and NaN are false; other values, infinities included, are true.
    return Atomic::boolean(!(a.d() == 0 || std::isnan(a.d())));
  }
  if (is_numeric(t)) {
    if (!from_num) forbidden(from, t);
    return numeric_cast(a, t);
  }
  if (t == Type::Duration || t == Type::YearMonthDuration || t == Type::DayTimeDuration) {
    if (pf != Type::Duration) forbidden(from, t);
    DurationValue d = a.dur();
    // The narrower duration types keep one part and zero the other, while xs:duration as the
    // target keeps both.
    if (t == Type::YearMonthDuration) d.seconds = Decimal();
    if (t == Type::DayTimeDuration) d.months = 0;
    return {t, d};
  }
  if (is_date_family(t)) {
    if (!is_date_family(pf)) forbidden(from, t);
    return date_cast(a, t);
  }
  if (t == Type::HexBinary || t == Type::Base64Binary) {
    if (pf != Type::HexBinary && pf != Type::Base64Binary) forbidden(from, t);
    // Both types store the decoded bytes, so only the type changes: hexBinary 4D is printed as
    // "TQ==" once it is base64Binary.
    return {t, a.s()};
  }
  if (t == Type::QName) {
    if (pf == Type::QName) return a;
    forbidden(from, t);
  }
  forbidden(from, t);
}

// Runs the real cast and discards the result, so the two cannot disagree about a value.
bool castable(const Atomic& a, Type target, const PrefixResolver* resolver) {
  try {
    cast(a, target, resolver);
    return true;
  } catch (const XPathError& e) {
    // XPST0080 says that the target type itself is not allowed, whatever the value, so it reaches
    // the caller instead of counting as false.
    if (e.code == "XPST0080") throw;
    return false;
  }
}

}  // namespace korvane_xml::xpath
