// xs:decimal (and xs:integer beyond 64 bits): exact decimal numbers of any
// size up to kMaxDigits digits. A value that fits a 128-bit integer scaled by
// 10^18 is held in that form (no allocation); larger or finer values hold a
// shared arbitrary-precision coefficient and a scale.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace korvane_xml::xpath {

class Decimal {
 public:
  // Digits a value may have in all; operations that would need more fail.
  static constexpr int kMaxDigits = 10000;
  // Fractional digits of a quotient beyond those of its operands.
  static constexpr int kDivisionScale = 18;

  Decimal() = default;
  static Decimal from_int(std::int64_t value);
  // Lexical form [+-]?digits(.digits)?; nullopt when malformed or longer than kMaxDigits.
  static std::optional<Decimal> parse(std::string_view text);
  // Whether `text` has that lexical form, whatever its length.
  static bool is_lexical(std::string_view text);
  // The decimal of the shortest digits that read back as `value` (`exact`:
  // the double's own binary value, every digit). Nullopt for NaN and infinities.
  static std::optional<Decimal> from_double(double value, bool exact = false);

  bool is_zero() const { return !big_ && raw_ == 0; }
  bool is_negative() const;
  bool is_integer() const;
  // The value when it is an integer that fits 64 bits (the integer part when `truncating`).
  std::optional<std::int64_t> to_int64(bool truncating = true) const;
  double to_double() const;
  // Canonical form: no exponent, no trailing fractional zeros, "0" for zero.
  std::string to_string() const;

  // Nullopt when the result would exceed kMaxDigits (or on division by zero).
  static std::optional<Decimal> add(const Decimal& a, const Decimal& b);
  static std::optional<Decimal> sub(const Decimal& a, const Decimal& b);
  static std::optional<Decimal> mul(const Decimal& a, const Decimal& b);
  // Rounded half to even at kDivisionScale fractional digits, or at the
  // operands' own scale when that is larger.
  static std::optional<Decimal> div(const Decimal& a, const Decimal& b);
  // The quotient truncated toward zero.
  static std::optional<Decimal> idiv(const Decimal& a, const Decimal& b);
  // Remainder with the sign of the dividend.
  static std::optional<Decimal> mod(const Decimal& a, const Decimal& b);
  Decimal negate() const;
  Decimal abs() const { return is_negative() ? negate() : *this; }
  Decimal floor() const;
  Decimal ceiling() const;
  Decimal truncate() const;
  // Rounds to `digits` fractional digits (negative: tens, hundreds...), halves
  // toward positive infinity or to even.
  Decimal round(std::int64_t digits, bool half_even) const;

  friend bool operator==(const Decimal& a, const Decimal& b);
  friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b);

 private:
  struct Big;  // the arbitrary-precision form (decimal.cpp)
  using Raw = __int128;
  explicit Decimal(Raw raw) : raw_(raw) {}

  friend struct DecimalAccess;
  Raw raw_ = 0;                      // value * 10^18 when big_ is null
  std::shared_ptr<const Big> big_;  // set only when the value does not fit raw_
};

}  // namespace korvane_xml::xpath
