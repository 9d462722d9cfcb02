/*
 * Writes integers as digits, letters, Roman numerals or English words, as a picture string asks.
 * format_integer splits the picture at its last semicolon, parse_token turns the first part into a
 * FormatToken, and format picks the writer for that token. Decimal output is padded first and then
 * passes through write_digits, which adds separators and maps the digits to the token's family.
 * Values too large for 64 bits skip format and go to write_digits as text.
 */
#include "xml/xpath/numbering.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>

#include "xml/utf8.hpp"
#include "xml/xpath/error.hpp"
#include "xml/xpath/fn_util.hpp"

namespace korvane_xml::xpath::numbering {

namespace {

constexpr const char* kOnes[] = {"zero",    "one",     "two",       "three",    "four",     "five",    "six",
                                 "seven",   "eight",   "nine",      "ten",      "eleven",   "twelve",  "thirteen",
                                 "fourteen", "fifteen", "sixteen",  "seventeen", "eighteen", "nineteen"};
constexpr const char* kTens[] = {"", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};
// Indexed by groups of three digits; the largest 64-bit value is about 18 quintillion, so the last
// index reached is 6.
constexpr const char* kScales[] = {"", " thousand", " million", " billion", " trillion", " quadrillion",
                                   " quintillion"};

std::string words_below_thousand(std::uint64_t n) {
  std::string out;
  if (n >= 100) {
    out = std::string(kOnes[n / 100]) + " hundred";
    n %= 100;
    // Stops here for round hundreds, since 300 would otherwise end in "zero".
    if (n == 0) return out;
    out += ' ';
  }
  if (n < 20) return out + kOnes[n];
  out += kTens[n / 10];
  if (n % 10) out += std::string("-") + kOnes[n % 10];
  return out;
}

std::string cardinal_words(std::uint64_t n) {
  if (n == 0) return "zero";
  std::vector<std::string> groups;
  // Collects groups from the lowest up. A zero group adds no words but still advances the scale,
  // so 1000005 gives "five" and "one million", read back in reverse as "one million five".
  for (int scale = 0; n > 0; ++scale, n /= 1000)
    if (n % 1000) groups.push_back(words_below_thousand(n % 1000) + kScales[scale]);
  std::string out;
  for (auto it = groups.rbegin(); it != groups.rend(); ++it) out += (out.empty() ? "" : " ") + *it;
  return out;
}

// "twenty-one" -> "twenty-first": the last word becomes an ordinal.
std::string ordinal_words(std::string words) {
  // For a single word find_last_of returns npos, and adding 1 wraps to 0, so the whole word is
  // taken.
  std::size_t start = words.find_last_of(" -") + 1;
  std::string last = words.substr(start);
  static const std::pair<const char*, const char*> kIrregular[] = {
      {"one", "first"}, {"two", "second"}, {"three", "third"}, {"five", "fifth"},
      {"eight", "eighth"}, {"nine", "ninth"}, {"twelve", "twelfth"}};
  std::string ord;
  for (auto [card, o] : kIrregular)
    if (last == card) ord = o;
  // Regular words: "twenty" loses its y and becomes "twentieth", "hundred" becomes "hundredth".
  if (ord.empty()) ord = last.back() == 'y' ? last.substr(0, last.size() - 1) + "ieth" : last + "th";
  return words.substr(0, start) + ord;
}

// Greedy from the largest value down. The subtractive pairs have entries of their own, so 1994 is
// taken as m, cm, xc, iv. Zero gives an empty string, which format avoids.
std::string roman(std::uint64_t n) {
  static const std::pair<int, const char*> kNumerals[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"},
                                                          {100, "c"},  {90, "xc"},  {50, "l"},  {40, "xl"},
                                                          {10, "x"},   {9, "ix"},   {5, "v"},   {4, "iv"},
                                                          {1, "i"}};
  std::string out;
  for (auto [value, text] : kNumerals)
    for (; n >= static_cast<std::uint64_t>(value); n -= static_cast<std::uint64_t>(value)) out += text;
  return out;
}

// Counts in base 26 without a zero digit, hence the n - 1: 26 is "z", and 28 yields "b", then n
// becomes 27 / 26 = 1 and "a" goes in front, giving "ab". Zero gives an empty string.
std::string letters(std::uint64_t n) {
  std::string out;
  for (; n > 0; n = (n - 1) / 26) out.insert(out.begin(), static_cast<char>('a' + (n - 1) % 26));
  return out;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string decimal(std::uint64_t n, const FormatToken& t, int min_width) {
  std::string digits = std::to_string(n);
  std::size_t width = static_cast<std::size_t>(std::max(t.mandatory, min_width));
  // Padding comes before grouping so that the zeros are grouped too: 5 under "0,000" becomes
  // "0005", then "0,005".
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return write_digits(digits, t);
}

}  // namespace

std::string write_digits(std::string_view digits, const FormatToken& t) {
  std::string out;
  std::size_t count = digits.size();
  for (std::size_t i = 0; i < count; ++i) {
    int right = static_cast<int>(count - i);  // digits from here to the end
    if (i > 0) {
      // Regular grouping goes on past the pattern's own length: with interval 3, 1234567 gets
      // separators where 6 and 3 digits remain. Any separator will do, as they are all the same
      // character.
      if (t.interval > 0 && right % t.interval == 0) {
        utf8::append_utf8(out, t.separators.front().second);
      } else if (t.interval == 0) {
        // Irregular grouping uses just the listed positions: "#,##,000" has 3 and 5, so 1234567
        // becomes "12,34,567".
        for (auto [pos, sep] : t.separators)
          if (pos == right) utf8::append_utf8(out, sep);
      }
    }
    // The ten digits of a Unicode decimal family are consecutive, so an offset from its zero is
    // enough.
    utf8::append_utf8(out, t.zero + static_cast<char32_t>(digits[i] - '0'));
  }
  return out;
}

namespace {

bool is_alphanumeric(char32_t c) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

bool parse_decimal_pattern(std::u32string_view token, FormatToken& out) {
  out = FormatToken{};
  // The default token has one mandatory digit; counting must start from none.
  out.mandatory = 0;
  bool family_known = false;
  int digits_seen = 0;
  std::vector<int> separator_at;  // digits seen before each separator
  std::vector<char32_t> separator_chars;
  bool last_was_separator = false;
  for (char32_t c : token) {
    auto cp = static_cast<UChar32>(c);
    if (c == U'#') {
      // Optional digits must all stand to the left of the mandatory ones.
      if (out.mandatory > 0) return false;
      ++out.optional, ++digits_seen, last_was_separator = false;
    } else if (u_charType(cp) == U_DECIMAL_DIGIT_NUMBER) {
      // Subtracting the digit's value gives its family's zero, which must be the same for all
      // digits in the pattern.
      char32_t zero = c - static_cast<char32_t>(u_charDigitValue(cp));
      if (family_known && zero != out.zero) return false;
      out.zero = zero, family_known = true;
      ++out.mandatory, ++digits_seen, last_was_separator = false;
    } else if (is_alphanumeric(c)) {
      return false;
    } else {
      // A separator may neither lead nor follow another one, and the check after the loop rejects
      // a trailing one.
      if (digits_seen == 0 || last_was_separator) return false;
      separator_at.push_back(digits_seen);
      separator_chars.push_back(c);
      last_was_separator = true;
    }
  }
  if (last_was_separator || out.mandatory == 0) return false;
  // Turns counts from the left into positions from the right: in "#,##0" the comma comes after 1
  // of 4 digits, so its position is 3.
  for (std::size_t i = 0; i < separator_at.size(); ++i)
    out.separators.emplace_back(digits_seen - separator_at[i], separator_chars[i]);
  std::sort(out.separators.begin(), out.separators.end());
  if (!out.separators.empty()) {
    int p = out.separators.front().first;
    // Regular: the same separator at every multiple of the first position
    // within the pattern's digits.
    bool regular = true;
    for (std::size_t i = 0; i < out.separators.size(); ++i)
      regular = regular && out.separators[i].first == p * static_cast<int>(i + 1) &&
                out.separators[i].second == out.separators.front().second;
    // The separators must also fill the pattern: "0000,000" has 7 digits but one separator at 3,
    // and 3 * 2 < 7, so the missing one at 6 makes it irregular.
    regular = regular && p * static_cast<int>(out.separators.size() + 1) >= digits_seen;
    if (regular) out.interval = p;
  }
  return true;
}

bool has_digit(std::u32string_view token) {
  return std::any_of(token.begin(), token.end(), [](char32_t c) {
    return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
  });
}

// ^([co](\(.+\))?)?[at]?$
bool valid_modifier(std::string_view m, bool& ordinal) {
  ordinal = false;
  std::size_t i = 0;
  if (i < m.size() && (m[i] == 'c' || m[i] == 'o')) {
    ordinal = m[i] == 'o';
    ++i;
    if (i < m.size() && m[i] == '(') {
      // The text in parentheses must not be empty, but it is otherwise ignored.
      std::size_t close = m.find(')', i);
      if (close == std::string_view::npos || close == i + 1) return false;
      i = close + 1;
    }
  }
  if (i < m.size() && (m[i] == 'a' || m[i] == 't')) ++i;
  // Anything left over is an error, while an empty modifier passes as cardinal.
  return i == m.size();
}

}  // namespace

bool parse_token(std::u32string_view token, FormatToken& out) {
  if (has_digit(token)) return parse_decimal_pattern(token, out);
  out = FormatToken{};
  if (token == U"A" || token == U"a") {
    out.kind = FormatToken::Kind::Letters;
  } else if (token == U"I" || token == U"i") {
    out.kind = FormatToken::Kind::Roman;
  } else if (token == U"W" || token == U"w" || token == U"Ww") {
    out.kind = FormatToken::Kind::Words;
    out.title = token == U"Ww";
  }
  // "Ww" does not set this, because format capitalises each word by `title` instead.
  out.upper = token == U"A" || token == U"I" || token == U"W";
  return true;
}

std::string_view ordinal_suffix(std::uint64_t n) {
  // Must precede the last-digit test: 112 takes "th", while 121 takes "st".
  if (n % 100 >= 11 && n % 100 <= 13) return "th";
  switch (n % 10) {
    case 1: return "st";
    case 2: return "nd";
    case 3: return "rd";
    default: return "th";
  }
}

std::string format(std::uint64_t n, const FormatToken& t, bool ordinal, int min_width) {
  std::string out;
  switch (t.kind) {
    case FormatToken::Kind::Letters:
      // Letters have no zero, so it is written as a plain digit and returns before the case and
      // space padding below.
      if (n == 0) return decimal(n, FormatToken{}, min_width);
      out = letters(n);
      break;
    case FormatToken::Kind::Roman:
      // Each thousand adds an "m", so the limit keeps the run to 99 of them.
      if (n == 0 || n > 99999) return decimal(n, FormatToken{}, min_width);
      out = roman(n);
      break;
    case FormatToken::Kind::Words:
      out = ordinal ? ordinal_words(cardinal_words(n)) : cardinal_words(n);
      if (t.title)
        for (std::size_t i = 0; i < out.size(); ++i)
          if (i == 0 || out[i - 1] == ' ' || out[i - 1] == '-')
            out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[i])));
      break;
    case FormatToken::Kind::Decimal:
      out = decimal(n, t, min_width);
      // Added after padding, so `min_width` counts the digits without the suffix.
      if (ordinal) out += ordinal_suffix(n);
      return out;
  }
  if (t.upper) out = upper(std::move(out));
  // Letters, numerals and words are padded with spaces on the right, unlike decimals.
  if (static_cast<int>(out.size()) < min_width) out.append(static_cast<std::size_t>(min_width) - out.size(), ' ');
  return out;
}

std::string format_integer(std::string_view value, std::string_view picture) {
  // The last semicolon splits the picture, so earlier ones can serve as grouping separators.
  std::size_t semi = picture.rfind(';');
  std::string_view primary = picture.substr(0, semi);
  bool ordinal = false;
  if (primary.empty()) fail("FODF1310", "the picture has no format token");
  if (semi != std::string_view::npos && !valid_modifier(picture.substr(semi + 1), ordinal))
    fail("FODF1310", "invalid format modifier in picture \"" + std::string(picture) + "\"");
  FormatToken token;
  if (!parse_token(fnutil::to_u32(primary), token))
    fail("FODF1310", "invalid decimal digit pattern \"" + std::string(primary) + "\"");
  bool negative = !value.empty() && value.front() == '-';
  // The sign is taken off here and put back in front of the finished text, so it counts neither as
  // padding nor in grouping.
  std::string_view digits = value.substr(negative ? 1 : 0);
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (ec == std::errc() && end == digits.data() + digits.size())
    return (negative ? "-" : "") + format(magnitude, token, ordinal);
  // Past 64 bits: digits in the token's pattern, anything else in plain digits.
  if (token.kind != FormatToken::Kind::Decimal) token = FormatToken{};
  std::string padded(digits);
  if (padded.size() < static_cast<std::size_t>(token.mandatory))
    padded.insert(0, static_cast<std::size_t>(token.mandatory) - padded.size(), '0');
  std::string out = (negative ? "-" : "") + write_digits(padded, token);
  // The suffix depends on n % 100 alone, so the last two digits suffice where the whole value
  // would overflow.
  if (ordinal) out += ordinal_suffix(std::stoull(std::string(digits.substr(digits.size() - 2))));
  return out;
}

}  // namespace korvane_xml::xpath::numbering
