/*
 * Implements decimal arithmetic on two representations: a 128-bit integer that counts units of
 * 10^-18, and an arbitrary-precision coefficient with its own scale. Addition, subtraction,
 * multiplication and division first try the 128-bit form with overflow checks and turn to BigInt
 * when the result does not fit. DecimalAccess links the two: exact() turns either form into a
 * coefficient and scale, and make() strips trailing zeros, applies the size limit and picks the
 * form of the result. Operations whose result can pass that limit return nullopt.
 */
#include "xml/xpath/decimal.hpp"

#include <algorithm>
#include <boost/multiprecision/cpp_int.hpp>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace korvane_xml::xpath {

namespace mp = boost::multiprecision;
// Without expression templates: plain values, as the helpers below expect.
using BigInt = mp::number<mp::cpp_int_backend<>, mp::et_off>;

struct Decimal::Big {
  BigInt coefficient;  // the value is coefficient / 10^scale
  int scale = 0;       // >= 0, with no trailing zero among the fractional digits
};

namespace {

using Raw = __int128;
using URaw = unsigned __int128;

constexpr int kFixedScale = 18;  // fractional digits of the fixed-point form

// n may be at most 38, as 10^38 is the last power of ten below 2^127. Callers keep to this by
// testing the scale or the number of dropped digits first.
constexpr Raw pow10(int n) {
  Raw r = 1;
  for (int i = 0; i < n; ++i) r *= 10;
  return r;
}
// The raw value of 1: a raw value divided by kOne gives the whole part, and the remainder is the
// fraction.
constexpr Raw kOne = pow10(kFixedScale);
constexpr Raw kRawMax = static_cast<Raw>(~static_cast<URaw>(0) >> 1);

// These three also refuse -2^127, the one value whose negation does not fit, so that magnitude()
// and negate() need no check of their own. When they return false, out must not be used.
bool checked_mul(Raw a, Raw b, Raw& out) { return !__builtin_mul_overflow(a, b, &out) && out != -kRawMax - 1; }
bool checked_add(Raw a, Raw b, Raw& out) { return !__builtin_add_overflow(a, b, &out) && out != -kRawMax - 1; }
bool checked_sub(Raw a, Raw b, Raw& out) { return !__builtin_sub_overflow(a, b, &out) && out != -kRawMax - 1; }

URaw magnitude(Raw v) { return v < 0 ? static_cast<URaw>(-v) : static_cast<URaw>(v); }

// n must not be negative, because it is cast to unsigned. Callers order their scales so that the
// difference is zero or more.
BigInt big_pow10(int n) { return mp::pow(BigInt(10), static_cast<unsigned>(n)); }

// Bits a coefficient may have: kMaxDigits decimal digits, give or take one.
constexpr std::size_t kMaxBits = static_cast<std::size_t>(Decimal::kMaxDigits * 3.3219280948873623) + 1;

// Zero is handled apart because msb has no answer for it.
std::size_t bit_count(const BigInt& c) { return c == 0 ? 0 : mp::msb(mp::abs(c)) + 1; }

// Any value as coefficient and scale.
struct Exact {
  BigInt c;
  int scale;
};

// Both coefficients brought to the larger scale.
struct Aligned {
  BigInt a;
  BigInt b;
  int scale;
};

// Only the smaller scale is raised, so nothing is lost: 1.5 and 0.25, held as 15 at scale 1 and 25
// at scale 2, become 150 and 25 at scale 2.
Aligned align(const Exact& x, const Exact& y) {
  int s = std::max(x.scale, y.scale);
  return {x.scale < s ? x.c * big_pow10(s - x.scale) : x.c, y.scale < s ? y.c * big_pow10(s - y.scale) : y.c, s};
}

// q rounded half to even by remainder r of divisor d (all of |q|, with the sign apart).
void round_half_even(BigInt& q, const BigInt& r, const BigInt& d, bool negative) {
  // Doubling the remainder compares it with half the divisor without fractions. For 5 / 2 there is
  // a tie and q = 2 is even, so it stays; for 7 / 2, q = 3 is odd and becomes 4. The sign comes
  // separately because q can be 0 for a negative quotient.
  BigInt twice = mp::abs(r) * 2;
  BigInt ad = mp::abs(d);
  if (twice > ad || (twice == ad && mp::bit_test(mp::abs(q), 0))) q += negative ? -1 : 1;
}

}  // namespace

// Builds and takes apart values for the helpers above.
struct DecimalAccess {
  static Exact exact(const Decimal& d) {
    if (d.big_) return {d.big_->coefficient, d.big_->scale};
    // A fixed-point value comes out at scale 18 even when it is an integer, so the coefficient may
    // end in zeros that make() later strips.
    return {BigInt(d.raw_), kFixedScale};
  }

  // The canonical form of coefficient / 10^scale; nullopt past kMaxDigits.
  static std::optional<Decimal> make(BigInt c, int scale) {
    if (c == 0) return Decimal();
    // A negative scale stands for zeros at the end of an integer: 5 at scale -3 becomes 5000 at
    // scale 0.
    if (scale < 0) {
      c *= big_pow10(-scale);
      scale = 0;
    }
    // Strips zeros from the fraction only, never from the integer part: 1500 at scale 3 becomes 15
    // at scale 1, while 1500 at scale 0 stays. is_integer() relies on this, as it takes scale 0 to
    // mean an integer.
    while (scale > 0) {
      BigInt q, r;
      mp::divide_qr(c, BigInt(10), q, r);
      if (r != 0) break;
      c = std::move(q);
      --scale;
    }
    // Tested after the zeros are gone, so that they do not count toward the limit.
    if (bit_count(c) > kMaxBits || scale > Decimal::kMaxDigits) return std::nullopt;
    // The fixed-point form holds every value with |raw| < 2^127 (the fast paths keep to the same bound).
    if (scale <= kFixedScale && bit_count(c) < 127) {
      BigInt raw = c * big_pow10(kFixedScale - scale);
      if (bit_count(raw) < 128) return Decimal(static_cast<Raw>(raw));
    }
    Decimal d;
    d.big_ = std::make_shared<const Decimal::Big>(Decimal::Big{std::move(c), scale});
    return d;
  }

  static Decimal small(Raw raw) { return Decimal(raw); }
  static Raw raw(const Decimal& d) { return d.raw_; }
  static bool is_big(const Decimal& d) { return d.big_ != nullptr; }
};

namespace {

using A = DecimalAccess;

std::optional<Decimal> big_add(const Decimal& a, const Decimal& b, bool subtract) {
  Aligned v = align(A::exact(a), A::exact(b));
  return A::make(subtract ? v.a - v.b : v.a + v.b, v.scale);
}

// The quotient a / b rounded half to even at `scale` fractional digits.
std::optional<Decimal> big_div(const Exact& a, const Exact& b, int scale) {
  // a/b = (ca * 10^(sb + scale - sa)) / cb / 10^scale
  int shift = b.scale + scale - a.scale;
  // The shift brings the quotient to the wanted scale before the integer division. 1 / 8 at scale
  // 2 becomes 100 / 8, so q = 12 with remainder 4, a tie that stays at the even 0.12. A negative
  // shift enlarges the divisor instead, so no digit is lost before rounding.
  BigInt n = shift >= 0 ? a.c * big_pow10(shift) : a.c;
  BigInt d = shift >= 0 ? b.c : b.c * big_pow10(-shift);
  BigInt q, r;
  mp::divide_qr(n, d, q, r);
  round_half_even(q, r, d, (n < 0) != (d < 0));
  return A::make(std::move(q), scale);
}

// The value rounded to an integer number of units of 10^-digits.
enum class Rounding { Floor, Ceiling, Truncate, HalfUp, HalfEven };

// digits may be negative, to round to tens, hundreds and so on. It is then handed to make() as a
// negative scale, which puts the zeros back.
Decimal big_round(const Decimal& v, std::int64_t digits, Rounding mode) {
  Exact e = A::exact(v);
  if (digits >= e.scale) return v;
  std::int64_t drop = e.scale - digits;
  if (drop > Decimal::kMaxDigits + e.scale + 2) return Decimal();
  BigInt unit = big_pow10(static_cast<int>(drop));
  BigInt q, r;
  mp::divide_qr(e.c, unit, q, r);  // truncated toward zero
  if (r != 0) {
    // The sign is taken from the coefficient, because q is already 0 for values such as -0.3.
    bool negative = e.c < 0;
    BigInt twice = mp::abs(r) * 2;
    switch (mode) {
      case Rounding::Truncate: break;
      case Rounding::Floor:
        if (negative) q -= 1;
        break;
      case Rounding::Ceiling:
        if (!negative) q += 1;
        break;
      case Rounding::HalfUp:
        // A tie goes toward positive infinity, so 2.5 gives 3 but -2.5 gives -2.
        if (twice > unit || (twice == unit && !negative)) q += negative ? -1 : 1;
        break;
      case Rounding::HalfEven:
        if (twice > unit || (twice == unit && mp::bit_test(mp::abs(q), 0))) q += negative ? -1 : 1;
        break;
    }
  }
  // Rounding never adds more than one digit, so the limit holds unless the value sat right at it.
  return A::make(std::move(q), static_cast<int>(digits)).value_or(v);
}

Raw small_floor(Raw raw) {
  // Division truncates toward zero, which is above a negative fraction: for -2.5 t is -2, and one
  // more unit down gives -3. small_ceiling mirrors this for positive values.
  Raw t = raw / kOne * kOne;
  return t > raw ? t - kOne : t;
}

Raw small_ceiling(Raw raw) {
  Raw t = raw / kOne * kOne;
  return t < raw ? t + kOne : t;
}

}  // namespace

// Cannot overflow: 2^63 * 10^18 is about 9.2 * 10^36, well below 2^127.
Decimal Decimal::from_int(std::int64_t value) { return Decimal(static_cast<Raw>(value) * kOne); }

// Collects the digits without the point and counts the fractional ones as scale. For "-0.050" the
// digits are "050" at scale 3, then "05" at scale 2, then "5", which is 5 / 100 with the sign
// applied last.
std::optional<Decimal> Decimal::parse(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::string digits;
  int scale = 0;
  bool any = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    any = true;
    if (!digits.empty() || text[i] != '0') digits += text[i];
  }
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      any = true;
      digits += text[i];
      ++scale;
    }
  }
  // At least one digit is needed on either side of the point, so "5." and ".5" pass and "." does
  // not.
  if (!any || i != text.size()) return std::nullopt;
  while (scale > 0 && digits.back() == '0') digits.pop_back(), --scale;
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));  // a leading 0 would read as octal
  if (digits.empty()) return Decimal();
  // Text that is well formed but too long also gives nullopt. is_lexical() tells that case from
  // malformed text.
  if (digits.size() > static_cast<std::size_t>(kMaxDigits)) return std::nullopt;
  // Up to 38 digits within the fixed scale: no arbitrary-precision arithmetic.
  if (digits.size() <= 38 && scale <= kFixedScale) {
    // 38 digits always fit the 128-bit integer, but scaling them up may not. In that case control
    // drops to the BigInt path below.
    Raw c = 0;
    for (char ch : digits) c = c * 10 + (ch - '0');
    Raw raw;
    if (checked_mul(c, pow10(kFixedScale - scale), raw)) return Decimal(negative ? -raw : raw);
  }
  BigInt c(digits);
  return A::make(negative ? BigInt(-c) : c, scale);
}

// Accepts the same syntax as parse() but sets no limit on length. A second point ends up in the
// fraction part and fails the digit test.
bool Decimal::is_lexical(std::string_view text) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  auto point = text.find('.');
  std::string_view whole = text.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  auto digits = [](std::string_view part) { return part.find_first_not_of("0123456789") == std::string_view::npos; };
  return digits(whole) && digits(fraction) && !(whole.empty() && fraction.empty());
}

// With exact set, gives the full binary value of the double; otherwise the shortest decimal that
// reads back as it. So 0.1 becomes exactly 0.1 only in the second mode. Infinities and NaN have no
// decimal value.
std::optional<Decimal> Decimal::from_double(double value, bool exact) {
  if (!std::isfinite(value)) return std::nullopt;
  if (value == 0) return Decimal();
  if (exact) {
    int exponent;
    double fraction = std::frexp(value, &exponent);
    // A double has 53 significant bits, so scaling the fraction by 2^53 yields an integer with
    // nothing cut off.
    auto mantissa = static_cast<std::int64_t>(std::ldexp(fraction, 53));
    exponent -= 53;
    BigInt c(mantissa);
    if (exponent >= 0) return A::make(c << exponent, 0);
    // m * 2^-k = m * 5^k / 10^k
    return A::make(c * mp::pow(BigInt(5), static_cast<unsigned>(-exponent)), -exponent);
  }
  // The shortest digits that read back as the same double: d.ddde±x
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  auto e = sci.find('e');
  int exp10 = std::atoi(std::string(sci.substr(e + 1)).c_str());
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.' && c != '-') digits += c;
  BigInt c(digits);  // the first digit is not 0: no octal reading
  if (value < 0) c = -c;
  // One digit stands before the point, so the scale is the count of the others less the exponent:
  // 1234.5 is 1.2345e+03, with 5 digits and scale 5 - 1 - 3 = 1. Large values get a negative
  // scale, which make() resolves.
  return A::make(std::move(c), static_cast<int>(digits.size()) - 1 - exp10);
}

bool Decimal::is_negative() const { return big_ ? big_->coefficient < 0 : raw_ < 0; }

bool Decimal::is_integer() const { return big_ ? big_->scale == 0 : raw_ % kOne == 0; }

// A value in the big form gives nullopt even with truncating set, so a caller that may hold more
// than 18 fractional digits applies truncate() or floor() first, as the date code does.
std::optional<std::int64_t> Decimal::to_int64(bool truncating) const {
  if (!truncating && !is_integer()) return std::nullopt;
  if (big_) return std::nullopt;  // a big value is beyond 64 bits or has fractional digits
  Raw whole = raw_ / kOne;
  if (whole > INT64_MAX || whole < INT64_MIN) return std::nullopt;
  return static_cast<std::int64_t>(whole);
}

double Decimal::to_double() const {
  // Through the text form so the nearest double is chosen.
  return std::strtod(to_string().c_str(), nullptr);
}

std::string Decimal::to_string() const {
  if (big_) {
    bool negative = big_->coefficient < 0;
    std::string digits = mp::abs(big_->coefficient).str();
    auto scale = static_cast<std::size_t>(big_->scale);
    if (scale > 0) {
      // Pads with zeros so that a digit always stands before the point: 5 at scale 3 becomes
      // "0005" and then "0.005".
      if (digits.size() <= scale) digits.insert(0, scale + 1 - digits.size(), '0');
      digits.insert(digits.size() - scale, 1, '.');
    }
    return negative ? "-" + digits : digits;
  }
  bool negative = raw_ < 0;
  URaw u = magnitude(raw_);
  URaw whole = u / static_cast<URaw>(kOne);
  URaw fraction = u % static_cast<URaw>(kOne);
  std::string digits;
  // The loop body runs at least once, so a value below 1 still gets its "0" before the point.
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(whole % 10)));
    whole /= 10;
  } while (whole != 0);
  if (fraction != 0) {
    // All 18 places are filled first to keep the leading zeros of the fraction, then the trailing
    // ones are removed: 0.05 gives "05" followed by sixteen zeros, and ends as "05".
    std::string f(kFixedScale, '0');
    for (int i = kFixedScale - 1; i >= 0; --i) {
      f[static_cast<std::size_t>(i)] = static_cast<char>('0' + static_cast<int>(fraction % 10));
      fraction /= 10;
    }
    while (!f.empty() && f.back() == '0') f.pop_back();
    digits += '.';
    digits += f;
  }
  return negative ? "-" + digits : digits;
}

std::optional<Decimal> Decimal::add(const Decimal& a, const Decimal& b) {
  Raw r;
  // An overflow here is not an error: the sum is computed again below without the 128-bit bound.
  if (!a.big_ && !b.big_ && checked_add(a.raw_, b.raw_, r)) return Decimal(r);
  return big_add(a, b, false);
}

std::optional<Decimal> Decimal::sub(const Decimal& a, const Decimal& b) {
  Raw r;
  if (!a.big_ && !b.big_ && checked_sub(a.raw_, b.raw_, r)) return Decimal(r);
  return big_add(a, b, true);
}

std::optional<Decimal> Decimal::mul(const Decimal& a, const Decimal& b) {
  if (!a.big_ && !b.big_) {
    // Splits both factors into whole and fraction so that the full product of the raw values is
    // never formed. For 1.5 * 2.5 the parts are 2, 0.5, 1 and 0.25, which add up to 3.75.
    Raw ai = a.raw_ / kOne, af = a.raw_ % kOne;
    Raw bi = b.raw_ / kOne, bf = b.raw_ % kOne;
    Raw t1, t2, t3, sum;
    Raw low = af * bf;  // |af|, |bf| < 10^18: no overflow
    // A remainder in low means that the product needs more than 18 fractional digits, so the exact
    // result has to come from the big path.
    if (low % kOne == 0 && checked_mul(ai, bi, t1) && checked_mul(t1, kOne, t1) && checked_mul(ai, bf, t2) &&
        checked_mul(af, bi, t3) && checked_add(t1, t2, sum) && checked_add(sum, t3, sum) &&
        checked_add(sum, low / kOne, sum))
      return Decimal(sum);
  }
  Exact x = A::exact(a), y = A::exact(b);
  // A product has at most one bit less than the two counts together, so an oversized one is turned
  // away before it is computed.
  if (bit_count(x.c) + bit_count(y.c) > kMaxBits + 1) return std::nullopt;
  return A::make(x.c * y.c, x.scale + y.scale);
}

std::optional<Decimal> Decimal::div(const Decimal& a, const Decimal& b) {
  if (b.is_zero()) return std::nullopt;
  if (!a.big_ && !b.big_) {
    // Long division of the magnitudes, one fractional digit at a time.
    bool negative = (a.raw_ < 0) != (b.raw_ < 0);
    URaw x = magnitude(a.raw_), y = magnitude(b.raw_);
    // Both raw values have the same scale, so it cancels out and q is the whole part of the true
    // quotient. Each turn of the loop then adds one fractional digit.
    URaw q = x / y, r = x % y;
    // Staying below a twentieth of the range leaves room for the times ten, the added digit and
    // the doubling of the remainder. Once fits is false, the unsigned values may wrap, but they
    // are no longer used.
    constexpr URaw kLimit = ~static_cast<URaw>(0) / 20;
    bool fits = true;
    for (int i = 0; i < kFixedScale && fits; ++i) {
      fits = q <= kLimit && r <= kLimit;
      r *= 10;
      q = q * 10 + r / y;
      r %= y;
    }
    if (fits && r <= kLimit) {
      // Rounds half to even on the 18th digit, so 2 / 3 ends in 7. The sign is added only
      // afterwards.
      if (r * 2 > y || (r * 2 == y && (q & 1))) ++q;
      if (q <= static_cast<URaw>(kRawMax)) return Decimal(negative ? -static_cast<Raw>(q) : static_cast<Raw>(q));
    }
  }
  Exact x = A::exact(a), y = A::exact(b);
  // Only big operands can raise the scale, since exact() reports 18 for any fixed-point value.
  int scale = std::max({kDivisionScale, a.big_ ? x.scale : 0, b.big_ ? y.scale : 0});
  return big_div(x, y, scale);
}

std::optional<Decimal> Decimal::idiv(const Decimal& a, const Decimal& b) {
  if (b.is_zero()) return std::nullopt;
  if (!a.big_ && !b.big_) {
    Raw q;
    // The quotient of two raw values is a plain integer, truncated toward zero, so it has to be
    // scaled up again: -7 by 2 gives -3.
    if (checked_mul(a.raw_ / b.raw_, kOne, q)) return Decimal(q);
  }
  Aligned v = align(A::exact(a), A::exact(b));
  return A::make(v.a / v.b, 0);
}

std::optional<Decimal> Decimal::mod(const Decimal& a, const Decimal& b) {
  if (b.is_zero()) return std::nullopt;
  // The remainder takes the sign of a and keeps the common scale: 5.5 by 2 leaves 1.5, and -7 by 2
  // leaves -1.
  if (!a.big_ && !b.big_) return Decimal(a.raw_ % b.raw_);
  Aligned v = align(A::exact(a), A::exact(b));
  return A::make(v.a % v.b, v.scale);
}

// Negation changes neither size nor scale, so the result skips make().
Decimal Decimal::negate() const {
  if (!big_) return Decimal(-raw_);
  Decimal d;
  d.big_ = std::make_shared<const Big>(Big{-big_->coefficient, big_->scale});
  return d;
}

Decimal Decimal::truncate() const { return big_ ? big_round(*this, 0, Rounding::Truncate) : Decimal(raw_ / kOne * kOne); }

Decimal Decimal::floor() const {
  if (big_) return big_round(*this, 0, Rounding::Floor);
  // Near the lower end, stepping down by one unit could overflow, so those values take the BigInt
  // path. ceiling() does the same at the upper end.
  return raw_ < -kRawMax + kOne ? big_round(*this, 0, Rounding::Floor) : Decimal(small_floor(raw_));
}

Decimal Decimal::ceiling() const {
  if (big_) return big_round(*this, 0, Rounding::Ceiling);
  return raw_ > kRawMax - kOne ? big_round(*this, 0, Rounding::Ceiling) : Decimal(small_ceiling(raw_));
}

Decimal Decimal::round(std::int64_t digits, bool half_even) const {
  // Units past 10^(kMaxDigits + 1) round every value to zero.
  digits = std::max<std::int64_t>(digits, -(kMaxDigits + 2));
  if (!big_) {
    // The fixed-point form has no digits beyond the 18th, so there is nothing to round.
    if (digits >= kFixedScale) return *this;
    std::int64_t drop = kFixedScale - digits;
    if (drop > 38) return Decimal();  // |value| < 10^21: rounds to zero
    Raw unit = pow10(static_cast<int>(drop));
    Raw q = raw_ / unit;
    Raw r = raw_ % unit;
    // Turns truncation into floor, so that r lies from 0 up to unit. Adding 1 to q then always
    // means rounding up: -2.5 gives q = -3 with a tie, and becomes -2 in both modes.
    if (r < 0) {
      q -= 1;
      r += unit;
    }
    Raw rest = unit - r;  // 2r may not fit
    if (r > rest || (r == rest && (!half_even || (q % 2 != 0)))) q += 1;
    Raw out;
    if (checked_mul(q, unit, out)) return Decimal(out);
  }
  // Reached by big values, and by fixed-point ones whose rounded result no longer fits 128 bits.
  return big_round(*this, digits, half_even ? Rounding::HalfEven : Rounding::HalfUp);
}

bool operator==(const Decimal& a, const Decimal& b) {
  // The form is canonical: a value that fits the fixed-point form is never big.
  if (!a.big_ || !b.big_) return !a.big_ && !b.big_ && a.raw_ == b.raw_;
  return a.big_->scale == b.big_->scale && a.big_->coefficient == b.big_->coefficient;
}

std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) {
  if (!a.big_ && !b.big_) return a.raw_ <=> b.raw_;
  // Mixed forms compare correctly because both are brought to one scale first.
  Aligned v = align(A::exact(a), A::exact(b));
  int c = v.a.compare(v.b);
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

}  // namespace korvane_xml::xpath
