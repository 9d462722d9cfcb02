#include "xml/xpath/decimal.hpp"

#include <cmath>

namespace korvane_xml::xpath {

namespace {

constexpr Decimal::Raw pow10(int n) {
  Decimal::Raw r = 1;
  for (int i = 0; i < n; ++i) r *= 10;
  return r;
}
constexpr Decimal::Raw kOne = pow10(Decimal::kScale);

bool checked_mul(Decimal::Raw a, Decimal::Raw b, Decimal::Raw& out) { return !__builtin_mul_overflow(a, b, &out); }
bool checked_add(Decimal::Raw a, Decimal::Raw b, Decimal::Raw& out) { return !__builtin_add_overflow(a, b, &out); }

}  // namespace

Decimal Decimal::from_int(std::int64_t value) { return Decimal(static_cast<Raw>(value) * kOne); }

std::optional<Decimal> Decimal::parse(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  Raw whole = 0;
  Raw fraction = 0;
  int fraction_digits = 0;
  bool any = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    any = true;
    if (!checked_mul(whole, 10, whole) || !checked_add(whole, text[i] - '0', whole)) return std::nullopt;
  }
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      any = true;
      if (fraction_digits < kScale) {
        fraction = fraction * 10 + (text[i] - '0');
        ++fraction_digits;
      }
    }
  }
  if (!any || i != text.size()) return std::nullopt;
  fraction *= pow10(kScale - fraction_digits);
  Raw raw;
  if (!checked_mul(whole, kOne, raw) || !checked_add(raw, fraction, raw)) return std::nullopt;
  return Decimal(negative ? -raw : raw);
}

std::optional<Decimal> Decimal::from_double(double value) {
  if (!std::isfinite(value) || std::fabs(value) >= 1e20) return std::nullopt;
  double whole = std::trunc(value);
  double fraction = value - whole;
  Raw raw = static_cast<Raw>(whole) * kOne;
  // Digits beyond the double's precision are noise: keep 17 significant ones.
  long double scaled = static_cast<long double>(fraction) * static_cast<long double>(kOne);
  raw += static_cast<Raw>(std::llround(scaled));
  Decimal d(raw);
  int magnitude = value == 0 ? 0 : static_cast<int>(std::floor(std::log10(std::fabs(value)))) + 1;
  int keep = 17 - magnitude;
  if (keep < kScale) d = d.round(keep, true);
  return d;
}

bool Decimal::is_integer() const { return raw_ % kOne == 0; }

std::optional<std::int64_t> Decimal::to_int64() const {
  Raw whole = raw_ / kOne;
  if (whole > INT64_MAX || whole < INT64_MIN) return std::nullopt;
  return static_cast<std::int64_t>(whole);
}

double Decimal::to_double() const {
  // Through the text form so the nearest double is chosen.
  return std::strtod(to_string().c_str(), nullptr);
}

std::string Decimal::to_string() const {
  Raw v = raw_;
  bool negative = v < 0;
  unsigned __int128 u = negative ? static_cast<unsigned __int128>(-(v + 1)) + 1 : static_cast<unsigned __int128>(v);
  unsigned __int128 whole = u / static_cast<unsigned __int128>(kOne);
  unsigned __int128 fraction = u % static_cast<unsigned __int128>(kOne);
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(whole % 10)));
    whole /= 10;
  } while (whole != 0);
  if (fraction != 0) {
    std::string f(kScale, '0');
    for (int i = kScale - 1; i >= 0; --i) {
      f[i] = static_cast<char>('0' + static_cast<int>(fraction % 10));
      fraction /= 10;
    }
    while (!f.empty() && f.back() == '0') f.pop_back();
    digits += '.';
    digits += f;
  }
  return negative ? "-" + digits : digits;
}

std::optional<Decimal> Decimal::add(Decimal a, Decimal b) {
  Raw r;
  if (!checked_add(a.raw_, b.raw_, r)) return std::nullopt;
  return Decimal(r);
}

std::optional<Decimal> Decimal::sub(Decimal a, Decimal b) {
  Raw r;
  if (__builtin_sub_overflow(a.raw_, b.raw_, &r)) return std::nullopt;
  return Decimal(r);
}

std::optional<Decimal> Decimal::mul(Decimal a, Decimal b) {
  Raw ai = a.raw_ / kOne, af = a.raw_ % kOne;
  Raw bi = b.raw_ / kOne, bf = b.raw_ % kOne;
  Raw t1, t2, t3, sum;
  if (!checked_mul(ai, bi, t1) || !checked_mul(t1, kOne, t1)) return std::nullopt;
  if (!checked_mul(ai, bf, t2) || !checked_mul(af, bi, t3)) return std::nullopt;
  Raw t4 = af * bf / kOne;
  if (!checked_add(t1, t2, sum) || !checked_add(sum, t3, sum) || !checked_add(sum, t4, sum)) return std::nullopt;
  return Decimal(sum);
}

std::optional<Decimal> Decimal::div(Decimal a, Decimal b) {
  if (b.raw_ == 0) return std::nullopt;
  bool negative = (a.raw_ < 0) != (b.raw_ < 0);
  unsigned __int128 x = a.raw_ < 0 ? static_cast<unsigned __int128>(-a.raw_) : static_cast<unsigned __int128>(a.raw_);
  unsigned __int128 y = b.raw_ < 0 ? static_cast<unsigned __int128>(-b.raw_) : static_cast<unsigned __int128>(b.raw_);
  unsigned __int128 q = x / y;
  unsigned __int128 r = x % y;
  constexpr unsigned __int128 kLimit = static_cast<unsigned __int128>(~static_cast<unsigned __int128>(0)) / 20;
  for (int i = 0; i < kScale; ++i) {
    if (q > kLimit) return std::nullopt;
    if (r > kLimit) {
      // Remainder too large for exact long division: finish in floating point.
      long double rest = static_cast<long double>(r) / static_cast<long double>(y);
      for (int j = i; j < kScale; ++j) rest *= 10;
      for (int j = i; j < kScale; ++j) q *= 10;
      q += static_cast<unsigned __int128>(rest);
      r = 0;
      break;
    }
    r *= 10;
    q = q * 10 + r / y;
    r %= y;
  }
  if (q > static_cast<unsigned __int128>(~static_cast<unsigned __int128>(0) >> 1)) return std::nullopt;
  Raw result = static_cast<Raw>(q);
  return Decimal(negative ? -result : result);
}

std::optional<Decimal> Decimal::mod(Decimal a, Decimal b) {
  if (b.raw_ == 0) return std::nullopt;
  return Decimal(a.raw_ % b.raw_);
}

Decimal Decimal::truncate() const { return Decimal(raw_ / kOne * kOne); }

Decimal Decimal::floor() const {
  Raw t = raw_ / kOne * kOne;
  if (t > raw_) t -= kOne;
  return Decimal(t);
}

Decimal Decimal::ceiling() const {
  Raw t = raw_ / kOne * kOne;
  if (t < raw_) t += kOne;
  return Decimal(t);
}

Decimal Decimal::round(int digits, bool half_even) const {
  if (digits >= kScale) return *this;
  int drop = kScale - digits;
  if (drop > 38) return Decimal(0);
  Raw unit = pow10(drop);
  Raw q = raw_ / unit;
  Raw r = raw_ % unit;
  if (r < 0) {
    q -= 1;
    r += unit;
  }
  Raw twice = r * 2;
  if (twice > unit || (twice == unit && (!half_even || (q % 2 != 0)))) q += 1;
  Raw out;
  if (!checked_mul(q, unit, out)) return *this;
  return Decimal(out);
}

}  // namespace korvane_xml::xpath
