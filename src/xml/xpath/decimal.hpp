// xs:decimal as a fixed-point number: 128-bit integer scaled by 10^18.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane_xml::xpath {

class Decimal {
 public:
  static constexpr int kScale = 18;
  using Raw = __int128;

  constexpr Decimal() = default;
  static Decimal from_raw(Raw raw) { return Decimal(raw); }
  static Decimal from_int(std::int64_t value);
  // Lexical form [+-]?digits(.digits)?; nullopt when malformed or out of range.
  // Digits past the scale are truncated.
  static std::optional<Decimal> parse(std::string_view text);
  // Nullopt for NaN, infinities and values out of range.
  static std::optional<Decimal> from_double(double value);

  Raw raw() const { return raw_; }
  bool is_zero() const { return raw_ == 0; }
  bool is_negative() const { return raw_ < 0; }
  bool is_integer() const;
  // The integer part when it fits 64 bits.
  std::optional<std::int64_t> to_int64() const;
  double to_double() const;
  // Canonical form: no exponent, no trailing fractional zeros, "0" for zero.
  std::string to_string() const;

  // Nullopt on overflow (or division by zero).
  static std::optional<Decimal> add(Decimal a, Decimal b);
  static std::optional<Decimal> sub(Decimal a, Decimal b);
  static std::optional<Decimal> mul(Decimal a, Decimal b);
  static std::optional<Decimal> div(Decimal a, Decimal b);
  static std::optional<Decimal> mod(Decimal a, Decimal b);
  Decimal negate() const { return Decimal(-raw_); }
  Decimal abs() const { return Decimal(raw_ < 0 ? -raw_ : raw_); }
  Decimal floor() const;
  Decimal ceiling() const;
  Decimal truncate() const;
  // Rounds to `digits` fractional digits (negative: tens, hundreds...), halves
  // toward positive infinity or to even.
  Decimal round(int digits, bool half_even) const;

  friend auto operator<=>(const Decimal&, const Decimal&) = default;

 private:
  constexpr explicit Decimal(Raw raw) : raw_(raw) {}
  Raw raw_ = 0;
};

}  // namespace korvane_xml::xpath
