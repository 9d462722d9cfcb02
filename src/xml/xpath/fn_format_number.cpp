// fn:format-number (a number written by a picture of the static context's
// decimal formats) and fn:format-integer.
#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "xml/xpath/fn_util.hpp"
#include "xml/xpath/namespaces.hpp"
#include "xml/xpath/numbering.hpp"

namespace korvane_xml::xpath {

namespace {

using namespace fnutil;

// Does not return, so the callers below carry on after a check without an else branch. Every
// picture error found in this file shares one code through it.
[[noreturn]] void bad_number_picture(const std::string& why) { fail("FODF1310", "invalid picture: " + why); }

// A decimal number as digits without leading zeros and the place of the
// point: value = digits x 10^(point - digits.size()). Zero has no digits.
struct DecimalDigits {
  // ASCII digits, whatever digit family the picture uses; write_number maps them to the family
  // when it writes.
  std::string digits;
  // May be negative or exceed the number of digits: 0.005 is "5" with point -2, and 1200 is "12"
  // with point 4.
  int point = 0;

  // Restores the form the struct promises. "00120" with point 5 loses two leading zeros and
  // becomes "120" with point 3, then "12"; dropping trailing zeros leaves the point alone, because
  // it is counted from the left.
  void trim() {
    std::size_t lead = digits.find_first_not_of('0');
    if (lead == std::string::npos) {
      digits.clear(), point = 0;
      return;
    }
    digits.erase(0, lead);
    point -= static_cast<int>(lead);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
  }

  // Keeps `frac` fractional digits, halves to even.
  void round(int frac) {
    // The number of leading digits that survive. 2.345 is "2345" with point 1, so two fractional
    // digits keep 3; the next digit is a lone 5 after an even 4, and the result is 2.34.
    int keep = point + frac;
    auto n = static_cast<int>(digits.size());
    if (keep >= n) return;
    // The value is then below a tenth of the last kept place, so it can only round to zero. With
    // keep at 0 the first digit still decides: 0.6 becomes 1, and 0.5 goes to the even 0.
    if (keep < 0) {
      digits.clear(), point = 0;
      return;
    }
    char next = digits[static_cast<std::size_t>(keep)];
    // A 5 is a true half only if nothing but zeros follows it; otherwise the value lies above the
    // middle and goes up whatever the digit before it.
    bool beyond = digits.find_first_not_of('0', static_cast<std::size_t>(keep) + 1) != std::string::npos;
    bool odd = keep > 0 && (digits[static_cast<std::size_t>(keep) - 1] - '0') % 2 == 1;
    bool up = next > '5' || (next == '5' && (beyond || odd));
    digits.resize(static_cast<std::size_t>(keep));
    if (up) {
      int i = keep - 1;
      for (; i >= 0 && digits[static_cast<std::size_t>(i)] == '9'; --i) digits[static_cast<std::size_t>(i)] = '0';
      // The carry ran through every kept digit, or none was kept. 9.96 to one place turns "99"
      // into "00", then "100" with point 2, which trim shortens to "1": the value 10.
      if (i < 0) {
        digits.insert(digits.begin(), '1');
        ++point;
      } else {
        ++digits[static_cast<std::size_t>(i)];
      }
    }
    trim();
  }
};

// The sign is dropped here, so the caller has to write it. NaN and infinity must be dealt with
// before the call, since their text has no exponent to read.
DecimalDigits digits_of(const Atomic& a) {
  DecimalDigits out;
  std::string text;
  if (a.type() == Type::Double || a.type() == Type::Float) {
    char buf[64];
    bool single = a.type() == Type::Float;
    double d = std::fabs(a.d());
    // Without a precision, to_chars gives the shortest digits that read back as the same value.
    // The cast to float matters: 0.1 held as a float yields "1", not the long tail it has as a
    // double.
    auto res = single ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(d), std::chars_format::scientific)
                      : std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string s(buf, res.ptr);
    std::size_t e = s.find('e');
    int exp = std::stoi(s.substr(e + 1));
    for (char c : s.substr(0, e))
      if (c != '.') out.digits += c;
    // Scientific form has one digit before the point, so 1234.5 arrives as 1.2345e+03 and gives
    // "12345" with point 4.
    out.point = exp + 1;
  } else {
    text = to_string(a);
    if (text[0] == '-') text.erase(0, 1);
    std::size_t dot = text.find('.');
    // Text without a point is all integer part. 12.50 gives "1250" with point 2, and the trim
    // below makes it "125".
    out.point = static_cast<int>(dot == std::string::npos ? text.size() : dot);
    for (char c : text)
      if (c != '.') out.digits += c;
  }
  out.trim();
  return out;
}

// What analyse learns from one half of a picture and write_number obeys. The counts are of signs
// in the picture, not of digits in any value.
struct SubPicture {
  std::u32string prefix, suffix;
  std::vector<int> int_groups;   // separators by digits to their right in the integer part
  std::vector<int> frac_groups;  // separators by digits to their left in the fraction
  int int_digits = 0;             // digit signs in the integer part
  // scaling is how many digits stand before the point when an exponent is written. It is the count
  // of mandatory integer digits before analyse adjusts min_int, so the two can differ.
  int min_int = 0, max_frac = 0, min_frac = 0, min_exp = 0, scaling = 0;
  // int_optional records an optional digit sign in the integer part. It rejects a mandatory digit
  // to its left and later decides whether a leading zero is written before an exponent.
  bool has_exponent = false, percent = false, per_mille = false, has_decimal = false, int_optional = false;
};

bool is_family_digit(const DecimalFormat& f, char32_t c) { return c >= f.zero_digit && c <= f.zero_digit + 9; }

// The exponent separator is left out because its role depends on its neighbours, which only
// analyse can see.
bool is_active(const DecimalFormat& f, char32_t c) {
  return c == f.decimal_separator || c == f.grouping_separator || c == f.digit || c == f.pattern_separator ||
         is_family_digit(f, c);
}

// Cuts the picture into prefix, number and suffix, then counts the signs of the number. In
// "(#,##0.00)" the brackets are prefix and suffix, with min_int 1, min_frac and max_frac 2, and
// one integer group at 3. The caller has already split at the pattern separator.
SubPicture analyse(std::u32string_view p, const DecimalFormat& f) {
  SubPicture sp;
  std::size_t first = 0;
  while (first < p.size() && !is_active(f, p[first])) ++first;
  // An exponent separator between active characters belongs to the number.
  std::size_t exp_at = std::u32string_view::npos;
  std::size_t last = first;
  for (; last < p.size(); ++last) {
    if (is_active(f, p[last])) continue;
    // With "e" as the separator, "0e0" has an exponent, while in "0e" nothing active follows, so
    // the "e" opens the suffix. A second separator ends the number as well, and the check below
    // rejects any active character after it.
    if (p[last] == f.exponent_separator && exp_at == std::u32string_view::npos && last > first &&
        last + 1 < p.size() && is_active(f, p[last + 1])) {
      exp_at = last;
      continue;
    }
    break;
  }
  for (std::size_t i = last; i < p.size(); ++i)
    if (is_active(f, p[i])) bad_number_picture("a passive character inside the number");
  sp.prefix = p.substr(0, first);
  sp.suffix = p.substr(last);
  for (std::u32string_view part : {sp.prefix, sp.suffix})
    for (char32_t c : part) {
      if (c == f.percent) {
        if (sp.percent || sp.per_mille) bad_number_picture("more than one percent or per-mille sign");
        sp.percent = true;
      } else if (c == f.per_mille) {
        if (sp.percent || sp.per_mille) bad_number_picture("more than one percent or per-mille sign");
        sp.per_mille = true;
      }
    }
  // With no active character at all this is empty, and the test for a digit further down rejects
  // the picture.
  std::u32string_view mantissa = p.substr(first, (exp_at == std::u32string_view::npos ? last : exp_at) - first);
  if (exp_at != std::u32string_view::npos) {
    sp.has_exponent = true;
    for (char32_t c : p.substr(exp_at + 1, last - exp_at - 1)) {
      // Grouping, decimal and optional digit signs are active too, so they can follow the exponent
      // separator and have to be refused here.
      if (!is_family_digit(f, c)) bad_number_picture("the exponent holds more than digits");
      ++sp.min_exp;
    }
    if (sp.percent || sp.per_mille) bad_number_picture("an exponent with a percent or per-mille sign");
  }
  std::size_t dot = mantissa.find(f.decimal_separator);
  if (dot != std::u32string_view::npos && mantissa.find(f.decimal_separator, dot + 1) != std::u32string_view::npos)
    bad_number_picture("more than one decimal separator");
  sp.has_decimal = dot != std::u32string_view::npos;
  std::u32string_view int_part = mantissa.substr(0, dot);
  std::u32string_view frac_part = sp.has_decimal ? mantissa.substr(dot + 1) : std::u32string_view{};
  bool any_digit = false;
  // Integer part: '#'s before mandatory digits; separators counted from the right.
  int digits_right = 0;
  bool seen_mandatory = false;
  // Walking from the right lets each separator record the digits already passed: "#,##,##0" gives
  // 3 and 5. It also turns the order rule round, so "0#" fails when the walk reaches the 0.
  for (std::size_t i = int_part.size(); i-- > 0;) {
    char32_t c = int_part[i];
    if (c == f.grouping_separator) {
      if (i + 1 == int_part.size() || int_part[i + 1] == f.grouping_separator)
        bad_number_picture("a grouping separator next to the decimal separator or another separator");
      sp.int_groups.push_back(digits_right);
    } else if (c == f.digit) {
      ++digits_right, any_digit = true, sp.int_optional = true;
    } else if (is_family_digit(f, c)) {
      if (sp.int_optional) bad_number_picture("a digit after an optional digit sign");
      ++digits_right, ++sp.min_int, any_digit = seen_mandatory = true;
    } else {
      bad_number_picture("a passive character inside the number");
    }
  }
  bool seen_optional = false;
  int digits_left = 0;
  // The fraction is read from the left, so its separators count from the decimal point ("0.000,0"
  // gives 3) and mandatory digits must come before optional ones.
  for (std::size_t i = 0; i < frac_part.size(); ++i) {
    char32_t c = frac_part[i];
    if (c == f.grouping_separator) {
      if (i == 0 || frac_part[i - 1] == f.grouping_separator)
        bad_number_picture("a grouping separator next to the decimal separator or another separator");
      sp.frac_groups.push_back(digits_left);
    } else if (c == f.digit) {
      ++digits_left, ++sp.max_frac, any_digit = seen_optional = true;
    } else if (is_family_digit(f, c)) {
      if (seen_optional) bad_number_picture("a digit after an optional digit sign");
      ++digits_left, ++sp.max_frac, ++sp.min_frac, any_digit = true;
    } else {
      bad_number_picture("a passive character inside the number");
    }
  }
  if (!any_digit) bad_number_picture("no digit");
  sp.int_digits = digits_right;
  // Has to be taken before the adjustments below. "#.00e0" keeps scaling 0 although min_int
  // becomes 1, so 0.234 is written 0.23e0 and not 2.34e-1.
  sp.scaling = sp.min_int;
  // A picture such as "#" demands no digit anywhere, and zero would come out empty. One integer
  // digit is then forced, or one fractional digit if there is an exponent.
  if (sp.min_int == 0 && sp.max_frac == 0) {
    if (sp.has_exponent) sp.min_frac = sp.max_frac = 1;
    else sp.min_int = 1;
  }
  if (sp.has_exponent && sp.min_int == 0 && sp.int_optional) sp.min_int = 1;
  return sp;
}

// Grouping positions of the integer part; regular ones (every multiple of
// the first within the picture's digits) repeat.
bool group_here(const std::vector<int>& groups, int picture_digits, int right) {
  // right is the number of integer digits from this place to the end; at 0 there is nothing left
  // to separate.
  if (groups.empty() || right == 0) return false;
  int n = *std::min_element(groups.begin(), groups.end());
  bool regular = n > 0;
  for (int g : groups) regular = regular && g % n == 0;
  // Every multiple within the picture must be present. "#,###,###" has 3 and 6 among 7 digits and
  // repeats at 9, 12 and so on; "#######,###" has 10 digits but lacks 6, so its separator appears
  // once, at 3.
  for (int k = n; regular && k < picture_digits; k += n)
    regular = std::find(groups.begin(), groups.end(), k) != groups.end();
  if (regular) return right % n == 0;
  return std::find(groups.begin(), groups.end(), right) != groups.end();
}

// Takes the digits by value because it moves the point and rounds them. Rounding comes first, then
// padding, and grouping last, so that separators count the padded zeros too: 5 under "0,000" is
// 0,005.
std::string write_number(DecimalDigits v, const SubPicture& sp, const DecimalFormat& f) {
  int exponent = 0;
  // Zero has no leading digit to scale by and keeps exponent 0. For 1234.5 under "0.00e0" the
  // point moves from 4 to 1, so the exponent is 3 and the result 1.23e3.
  if (sp.has_exponent && !v.digits.empty()) {
    exponent = v.point - sp.scaling;
    v.point = sp.scaling;
    v.round(sp.max_frac);  // a carry widens the mantissa; the exponent stays
  } else {
    v.round(sp.max_frac);
  }
  auto n = static_cast<int>(v.digits.size());
  std::string int_digits, frac_digits;
  // Zeros trimmed earlier return here: "12" with point 4 is written 1200. With a negative point
  // this adds nothing, and the next loop puts the missing zeros at the head of the fraction.
  for (int i = 0; i < v.point; ++i) int_digits += i < n ? v.digits[static_cast<std::size_t>(i)] : '0';
  for (int i = std::min(v.point, 0); i < 0; ++i) frac_digits += '0';
  if (v.point < n) frac_digits += v.digits.substr(static_cast<std::size_t>(std::max(v.point, 0)));
  // Keeps a value that rounds to zero from losing all its digits: 0 under "#.##" is written as .0.
  if (int_digits.empty() && frac_digits.empty() && sp.min_int == 0) (sp.has_decimal && sp.max_frac > 0 ? frac_digits : int_digits) = "0";
  if (static_cast<int>(int_digits.size()) < sp.min_int)
    int_digits.insert(0, static_cast<std::size_t>(sp.min_int) - int_digits.size(), '0');
  while (static_cast<int>(frac_digits.size()) < sp.min_frac) frac_digits += '0';
  std::string out;
  // Shifts an ASCII digit into the format's own family, which must be ten consecutive code points.
  auto digit = [&](char d) { append_utf8(out, f.zero_digit + static_cast<char32_t>(d - '0')); };
  for (std::size_t i = 0; i < int_digits.size(); ++i) {
    if (i > 0 && group_here(sp.int_groups, sp.int_digits, static_cast<int>(int_digits.size() - i)))
      append_utf8(out, f.grouping_separator);
    digit(int_digits[i]);
  }
  if (!frac_digits.empty() || (sp.has_decimal && int_digits.empty())) {
    append_utf8(out, f.decimal_separator);
    for (std::size_t i = 0; i < frac_digits.size(); ++i) {
      // Unlike integer groups these never repeat; only the positions given in the picture count.
      if (i > 0 && std::find(sp.frac_groups.begin(), sp.frac_groups.end(), static_cast<int>(i)) != sp.frac_groups.end())
        append_utf8(out, f.grouping_separator);
      digit(frac_digits[i]);
    }
  }
  if (sp.has_exponent) {
    append_utf8(out, f.exponent_separator);
    if (exponent < 0) out += f.minus_sign;
    std::string e = std::to_string(exponent < 0 ? -exponent : exponent);
    // Pads but never cuts: exponent 3 under "e00" is 03, while 123 stays whole.
    if (static_cast<int>(e.size()) < sp.min_exp) e.insert(0, static_cast<std::size_t>(sp.min_exp) - e.size(), '0');
    for (char d : e) digit(d);
  }
  return out;
}

// The decimal format named by format-number's third argument.
const DecimalFormat& named_format(CallContext& cx, const Sequence& arg) {
  const StaticContext& sc = cx.ev.static_context();
  auto name = opt_str(arg);
  std::string key;
  if (name) {
    std::string n(trim_whitespace(*name));
    // Tested before the colon, because a URI between the braces usually holds colons itself. All
    // three spellings end up as one Q{uri}local key; a missing name leaves the key empty.
    if (n.starts_with("Q{")) {
      key = n;
    } else if (auto colon = n.find(':'); colon != std::string::npos) {
      auto uri = sc.lookup(n.substr(0, colon));
      if (!uri) fail("FODF1280", "no namespace for the decimal format \"" + n + "\"");
      key = "Q{" + *uri + "}" + n.substr(colon + 1);
    } else {
      key = "Q{}" + n;
    }
  }
  const DecimalFormat* f = sc.decimal_format(key);
  if (!f) fail("FODF1280", "unknown decimal format \"" + key + "\"");
  return *f;
}

// Checks both halves of the picture before looking at the value, so a bad picture fails even for
// an empty or NaN value. Then it picks a half, applies percent or per-mille, and hands the bare
// digits to write_number.
Sequence format_number(CallContext& cx, Args& a) {
  const DecimalFormat& f = named_format(cx, a.size() > 2 ? a[2] : Sequence{});
  auto value = opt_numeric(a[0]);
  std::u32string picture = to_u32(str(a[1]));
  std::size_t sep = picture.find(f.pattern_separator);
  if (sep != std::u32string::npos && picture.find(f.pattern_separator, sep + 1) != std::u32string::npos)
    bad_number_picture("more than one pattern separator");
  SubPicture pos = analyse(std::u32string_view(picture).substr(0, sep), f);
  std::optional<SubPicture> neg;
  if (sep != std::u32string::npos) neg = analyse(std::u32string_view(picture).substr(sep + 1), f);
  bool floating = value && (value->type() == Type::Double || value->type() == Type::Float);
  // NaN and the empty sequence give the format's NaN text alone, without prefix or suffix.
  if (!value || (floating && std::isnan(value->d()))) return string(f.nan);
  // signbit also sees negative zero, which a comparison with 0 would miss.
  bool negative = floating ? std::signbit(value->d())
                           : (is_integer_type(value->type()) ? value->i() < 0 : value->dec().is_negative());
  const SubPicture& sp = negative && neg ? *neg : pos;
  std::string out;
  // A second half carries its own mark of negativity: -5 is (5) under "0;(0)" but gets the minus
  // sign under "0".
  if (negative && !neg) out += f.minus_sign;
  out += to_utf8(sp.prefix);
  int scale = sp.percent ? 100 : sp.per_mille ? 1000 : 1;
  // Must precede the infinity test, since the product may overflow: a double of 1e308 with a
  // percent sign becomes infinite.
  if (floating && scale > 1) {
    double d = value->d() * scale;
    *value = value->type() == Type::Float ? Atomic::flt(d) : Atomic::dbl(d);
  }
  if (floating && std::isinf(value->d())) {
    out += f.infinity;
  } else {
    DecimalDigits digits = digits_of(*value);
    // Other numeric types are scaled exactly by moving the point: 0.125 goes from point 0 to 2 and
    // reads 12.5. Zero must keep point 0, or write_number would pad it to several zeros.
    if (!floating && !digits.digits.empty()) digits.point += sp.percent ? 2 : sp.per_mille ? 3 : 0;
    out += write_number(std::move(digits), sp, f);
  }
  out += to_utf8(sp.suffix);
  return string(out);
}

Sequence format_integer(CallContext&, Args& a) {
  auto value = opt_atomic(a[0]);
  std::string picture = str(a[1]);
  if (a.size() > 2) opt_str(a[2]);
  if (!value) {
    numbering::format_integer("0", picture);  // the picture is checked all the same
    return string("");
  }
  // Done before the type test, so untyped text that casts to an integer is accepted, while an
  // xs:decimal is refused even if whole.
  if (value->type() == Type::UntypedAtomic) *value = cast(*value, Type::Integer);
  if (!is_integer_type(value->type()))
    fail("XPTY0004", "expected xs:integer, got xs:" + std::string(type_name(value->type())));
  return string(numbering::format_integer(to_string(*value), picture));
}

}  // namespace

// The numbers are the least and greatest argument counts. The functions read a[0] and a[1]
// unchecked and test the size only for the third.
void add_number_format_functions(std::vector<Builtin>& out) {
  out.push_back({ns::kFn, "format-number", 2, 3, format_number});
  out.push_back({ns::kFn, "format-integer", 2, 3, format_integer});
}

}  // namespace korvane_xml::xpath
