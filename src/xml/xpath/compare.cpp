/*
 * Implements comparison, arithmetic and unary minus on pairs of atomic values. Comparisons sort
 * both operands into a family with family(), then order() yields a three-way result, no result for
 * NaN, or an error, which the callers turn into a truth value. Arithmetic first casts untyped
 * operands to xs:double, then goes to numeric_arith or temporal_arith. Numbers take the narrowest
 * exact route available: 64-bit integers, then Decimal, with floating point only if an operand
 * already is. Failures are thrown through fail() with an XPath error code.
 */
#include "xml/xpath/compare.hpp"

#include <cmath>

#include "xml/xpath/atomic.hpp"
#include "xml/xpath/error.hpp"

namespace korvane_xml::xpath {

namespace {

// Values of different families are never comparable, so this is the first test in order() and
// atomic_equal().
enum class Family { Numeric, String, Boolean, Date, Duration, QName, Binary, Other };

// Date is what remains after the other tests, so it also covers types such as xs:gYear; order()
// separates them again by primitive type.
Family family(Type t) {
  Type p = primitive_type(t);
  if (is_numeric(p)) return Family::Numeric;
  if (p == Type::String || p == Type::UntypedAtomic || p == Type::AnyURI) return Family::String;
  if (p == Type::Boolean) return Family::Boolean;
  if (p == Type::Duration) return Family::Duration;
  if (p == Type::QName || p == Type::NOTATION) return Family::QName;
  if (p == Type::HexBinary || p == Type::Base64Binary) return Family::Binary;
  return Family::Date;
}

[[noreturn]] void incomparable(const Atomic& a, const Atomic& b) {
  fail("XPTY0004", "cannot compare xs:" + std::string(type_name(a.type())) + " with xs:" +
                       std::string(type_name(b.type())));
}

template <typename T>
int three_way(const T& x, const T& y) {
  return x < y ? -1 : (y < x ? 1 : 0);
}

// `c` is a three-way result of which only the sign counts.
bool order_holds(int c, CmpOp op) {
  switch (op) {
    case CmpOp::Eq: return c == 0;
    case CmpOp::Ne: return c != 0;
    case CmpOp::Lt: return c < 0;
    case CmpOp::Le: return c <= 0;
    case CmpOp::Gt: return c > 0;
    case CmpOp::Ge: return c >= 0;
  }
  return false;
}

// An xs:integer or xs:decimal as a Decimal.
Decimal exact_value(const Atomic& a) {
  return primitive_type(a.type()) == Type::Integer ? a.integer_value() : a.dec();
}

// Nullopt when a NaN is involved.
std::optional<int> numeric_order(const Atomic& a, const Atomic& b) {
  Type pa = primitive_type(a.type()), pb = primitive_type(b.type());
  if (pa == Type::Integer && pb == Type::Integer && !a.big_integer() && !b.big_integer())
    return three_way(a.i(), b.i());
  bool fa = pa == Type::Double || pa == Type::Float, fb = pb == Type::Double || pb == Type::Float;
  if (!fa && !fb) return three_way(exact_value(a), exact_value(b));
  double x = to_double(a), y = to_double(b);
  // With a float and no double, both sides are narrowed to float. Otherwise the decimal 0.1 would
  // differ from the float 0.1, whose nearest value is not the same as the double's.
  if ((pa == Type::Float && pb != Type::Double) || (pb == Type::Float && pa != Type::Double)) {
    x = static_cast<float>(x);
    y = static_cast<float>(y);
  }
  // NaN has no place in the order; three_way would report it as equal, since neither `<` holds.
  if (std::isnan(x) || std::isnan(y)) return std::nullopt;
  return three_way(x, y);
}

// Both operands become seconds on one time line with the same implicit timezone, so values written
// in different timezones compare by instant.
int date_order(const Atomic& a, const Atomic& b) {
  auto x = to_seconds(a.dt(), kImplicitTimezone), y = to_seconds(b.dt(), kImplicitTimezone);
  if (!x || !y) fail("FODT0001", "date out of range");
  return three_way(*x, *y);
}

// Nullopt: NaN. Throws for incomparable pairs or ordering of unordered types.
std::optional<int> order(const Atomic& a, const Atomic& b, bool ordering) {
  Family fa = family(a.type()), fb = family(b.type());
  if (fa != fb) incomparable(a, b);
  switch (fa) {
    case Family::Numeric: return numeric_order(a, b);
    // Plain `<` on the stored strings, so no collation takes part here.
    case Family::String: return three_way(a.s(), b.s());
    case Family::Boolean: return three_way(a.b(), b.b());
    case Family::Binary:
      // Hex and base64 values share a family but do not compare with each other.
      if (primitive_type(a.type()) != primitive_type(b.type())) incomparable(a, b);
      return three_way(a.s(), b.s());
    case Family::QName:
      if (ordering) incomparable(a, b);
      // Here 1 means only "not equal", not "greater"; ordering calls have been refused on the line
      // before.
      return a.q() == b.q() ? 0 : 1;
    case Family::Duration: {
      const auto& x = a.dur();
      const auto& y = b.dur();
      // Equality works across the duration subtypes: both parts must match, so one month never
      // equals thirty days.
      if (!ordering) return (x.months == y.months && x.seconds == y.seconds) ? 0 : 1;
      Type ta = a.type(), tb = b.type();
      // Ordering needs both operands of the same subtype, because months and seconds have no fixed
      // ratio. A plain xs:duration therefore cannot be ordered.
      if (ta == Type::YearMonthDuration && tb == Type::YearMonthDuration) return three_way(x.months, y.months);
      if (ta == Type::DayTimeDuration && tb == Type::DayTimeDuration) return three_way(x.seconds, y.seconds);
      incomparable(a, b);
    }
    case Family::Date: {
      Type pa = primitive_type(a.type()), pb = primitive_type(b.type());
      if (pa != pb) incomparable(a, b);
      // Only dateTime, date and time can be ordered; the gYear kind of types can be tested for
      // equality alone.
      if (ordering && pa != Type::DateTime && pa != Type::Date && pa != Type::Time) incomparable(a, b);
      return date_order(a, b);
    }
    case Family::Other: break;
  }
  incomparable(a, b);
}

bool is_ordering(CmpOp op) { return op != CmpOp::Eq && op != CmpOp::Ne; }

// Picks the type an untyped value takes from the other operand. Numbers always lead to xs:double,
// so untyped "1.5" against the integer 1 compares as 1.5 instead of failing as an invalid integer.
Atomic untyped_to(const Atomic& u, const Atomic& other) {
  Type p = primitive_type(other.type());
  if (is_numeric(p)) return cast(u, Type::Double);
  if (p == Type::UntypedAtomic || p == Type::String || p == Type::AnyURI) return Atomic::string(u.s());
  return cast(u, p);
}

[[noreturn]] void overflow() { fail("FOAR0002", "numeric overflow"); }

// Decimal arithmetic; with `integers`, the results of + - * mod are xs:integer.
Atomic decimal_arith(const Decimal& x, const Decimal& y, ArithOp op, bool integers) {
  // Zero divisors are caught first so that they raise FOAR0001; an empty result further down is
  // reported as overflow, FOAR0002.
  if (y.is_zero() && (op == ArithOp::Div || op == ArithOp::IDiv || op == ArithOp::Mod))
    fail("FOAR0001", op == ArithOp::Mod ? "modulus by zero" : op == ArithOp::Div ? "division by zero"
                                                                              : "integer division by zero");
  std::optional<Decimal> r;
  switch (op) {
    case ArithOp::Add: r = Decimal::add(x, y); break;
    case ArithOp::Sub: r = Decimal::sub(x, y); break;
    case ArithOp::Mul: r = Decimal::mul(x, y); break;
    case ArithOp::Div: r = Decimal::div(x, y); break;
    case ArithOp::Mod: r = Decimal::mod(x, y); break;
    case ArithOp::IDiv: r = Decimal::idiv(x, y); break;
  }
  if (!r) overflow();
  // `idiv` gives an integer even for decimals, while `div` gives a decimal even for integers: 7
  // div 2 is 3.5 and 7 idiv 2 is 3.
  if (op == ArithOp::IDiv || (integers && op != ArithOp::Div)) return Atomic::integer(*r);
  return Atomic::decimal(*r);
}

// 64-bit arithmetic while the result fits; past it, exact decimal arithmetic.
Atomic integer_arith(std::int64_t x, std::int64_t y, ArithOp op) {
  // A `break` in this switch means the result does not fit or is not an integer, and the same
  // operation is redone with Decimal at the end.
  std::int64_t r = 0;
  switch (op) {
    case ArithOp::Add:
      if (__builtin_add_overflow(x, y, &r)) break;
      return Atomic::integer(r);
    case ArithOp::Sub:
      if (__builtin_sub_overflow(x, y, &r)) break;
      return Atomic::integer(r);
    case ArithOp::Mul:
      if (__builtin_mul_overflow(x, y, &r)) break;
      return Atomic::integer(r);
    case ArithOp::IDiv:
      if (y == 0) fail("FOAR0001", "integer division by zero");
      // The quotient would be 2^63, one more than int64 can hold, and the C++ division would be
      // undefined.
      if (x == INT64_MIN && y == -1) break;
      return Atomic::integer(x / y);
    case ArithOp::Mod:
      if (y == 0) fail("FOAR0001", "modulus by zero");
      // The remainder by -1 is 0 for each x; answering directly avoids INT64_MIN % -1, which is
      // undefined.
      if (y == -1) return Atomic::integer(0);
      return Atomic::integer(x % y);
    case ArithOp::Div:
      if (y == 0) fail("FOAR0001", "division by zero");
      break;
  }
  return decimal_arith(Decimal::from_int(x), Decimal::from_int(y), op, true);
}

Atomic double_arith(double x, double y, ArithOp op, bool single) {
  double r = 0;
  switch (op) {
    case ArithOp::Add: r = x + y; break;
    case ArithOp::Sub: r = x - y; break;
    case ArithOp::Mul: r = x * y; break;
    // Division by zero follows IEEE rules here and yields INF or NaN; only `idiv` raises an error,
    // as an integer cannot hold either.
    case ArithOp::Div: r = x / y; break;
    case ArithOp::Mod: r = std::fmod(x, y); break;
    case ArithOp::IDiv: {
      if (y == 0) fail("FOAR0001", "integer division by zero");
      if (std::isnan(x) || std::isnan(y) || std::isinf(x)) fail("FOAR0002", "integer division of NaN or INF");
      // A finite value divided by INF gets here and gives 0.
      double q = std::trunc(x / y);
      // The limit lies just below 2^63, about 9.22e18, so the cast to int64 is defined. Larger
      // quotients go through Decimal.
      if (std::fabs(q) < 9.2e18) return Atomic::integer(static_cast<std::int64_t>(q));
      auto big = Decimal::from_double(q);
      if (!big) overflow();
      return Atomic::integer(big->truncate());
    }
  }
  return single ? Atomic::flt(r) : Atomic::dbl(r);
}

Atomic numeric_arith(const Atomic& a, const Atomic& b, ArithOp op) {
  Type pa = primitive_type(a.type()), pb = primitive_type(b.type());
  bool integers = pa == Type::Integer && pb == Type::Integer;
  if (integers && !a.big_integer() && !b.big_integer()) return integer_arith(a.i(), b.i(), op);
  bool fa = pa == Type::Double || pa == Type::Float, fb = pb == Type::Double || pb == Type::Float;
  if (!fa && !fb) return decimal_arith(exact_value(a), exact_value(b), op, integers);
  // At least one operand is floating at this point, so this is true when no double is involved:
  // float with integer stays float, float with double becomes double.
  bool single = (pa == Type::Float || !fa) && (pb == Type::Float || !fb);
  double x = to_double(a), y = to_double(b);
  if (single) x = static_cast<float>(x), y = static_cast<float>(y);
  return double_arith(x, y, op, single);
}

// Multiplies or divides a duration by a number. Year-month durations scale in whole months and
// day-time ones in decimal seconds; a plain xs:duration is refused.
Atomic duration_scale(const Atomic& d, double factor, bool divide) {
  if (std::isnan(factor)) fail("FOCA0005", "NaN duration factor");
  if (divide && factor == 0) fail("FODT0002", "duration divided by zero");
  if (!divide && std::isinf(factor)) fail("FODT0002", "infinite duration factor");
  // Dividing by infinity is turned into multiplying by zero, which gives a zero duration.
  if (divide && std::isinf(factor)) factor = 0, divide = false;
  DurationValue v = d.dur();
  if (d.type() == Type::YearMonthDuration) {
    double m = divide ? static_cast<double>(v.months) / factor : static_cast<double>(v.months) * factor;
    // Checked before the cast below, which would be undefined for a value outside int64.
    if (std::fabs(m) > 1e15) fail("FODT0002", "duration overflow");
    // Rounds to the nearest month with halves going up: 3 months times 0.5 is 1.5 and becomes 2,
    // while -1.5 becomes -1.
    v.months = static_cast<std::int64_t>(std::floor(m + 0.5));
    return {d.type(), v};
  }
  if (d.type() != Type::DayTimeDuration) fail("XPTY0004", "arithmetic on xs:duration");
  auto f = Decimal::from_double(factor);
  if (!f) fail("FODT0002", "duration overflow");
  auto s = divide ? Decimal::div(v.seconds, *f) : Decimal::mul(v.seconds, *f);
  if (!s) fail("FODT0002", "duration overflow");
  v.seconds = s->round(6, false);
  if (!duration_in_range(v)) fail("FODT0002", "duration overflow");
  return {d.type(), v};
}

// Tries the permitted operand pairs in turn: two durations, a duration and a number, two dates, a
// date and a duration. A pair or operator that matches none ends in bad(), which throws XPTY0004.
Atomic temporal_arith(const Atomic& a, const Atomic& b, ArithOp op) {
  Family fa = family(a.type()), fb = family(b.type());
  Type ta = a.type(), tb = b.type();
  auto bad = [&]() -> Atomic {
    fail("XPTY0004", "invalid operand types xs:" + std::string(type_name(ta)) + " and xs:" +
                         std::string(type_name(tb)));
  };
  bool ym_a = ta == Type::YearMonthDuration, dt_a = ta == Type::DayTimeDuration;
  if (fa == Family::Duration && fb == Family::Duration) {
    // Both must be the same one of the two subtypes; mixing them, or using a plain xs:duration, is
    // an error.
    if (!(ym_a || dt_a) || ta != tb) return bad();
    const auto& x = a.dur();
    const auto& y = b.dur();
    if (op == ArithOp::Add || op == ArithOp::Sub) {
      DurationValue r;
      if (__builtin_add_overflow(x.months, op == ArithOp::Add ? y.months : -y.months, &r.months))
        fail("FODT0002", "duration overflow");
      auto s = op == ArithOp::Add ? Decimal::add(x.seconds, y.seconds) : Decimal::sub(x.seconds, y.seconds);
      if (!s) fail("FODT0002", "duration overflow");
      r.seconds = *s;
      if (!duration_in_range(r)) fail("FODT0002", "duration overflow");
      return {ta, r};
    }
    if (op == ArithOp::Div) {
      // The ratio of two durations is a plain decimal, taken over months or seconds: P1Y div P5M
      // is 12 / 5 = 2.4.
      Decimal nx = ym_a ? Decimal::from_int(x.months) : x.seconds;
      Decimal ny = ym_a ? Decimal::from_int(y.months) : y.seconds;
      if (ny.is_zero()) fail("FOAR0001", "division by zero duration");
      auto q = Decimal::div(nx, ny);
      if (!q) overflow();
      return Atomic::decimal(*q);
    }
    return bad();
  }
  if (fa == Family::Duration && fb == Family::Numeric) {
    if (op == ArithOp::Mul) return duration_scale(a, to_double(b), false);
    if (op == ArithOp::Div) return duration_scale(a, to_double(b), true);
    return bad();
  }
  if (fa == Family::Numeric && fb == Family::Duration && op == ArithOp::Mul) return duration_scale(b, to_double(a), false);
  Type pa = primitive_type(ta), pb = primitive_type(tb);
  bool da = pa == Type::DateTime || pa == Type::Date || pa == Type::Time;
  // Subtracting two values of the same date type gives the seconds between them: 2024-03-01 minus
  // 2024-02-28 is two days, or 172800 seconds.
  if (da && pa == pb && op == ArithOp::Sub) {
    auto x = to_seconds(a.dt(), kImplicitTimezone), y = to_seconds(b.dt(), kImplicitTimezone);
    if (!x || !y) fail("FODT0001", "date out of range");
    auto d = Decimal::sub(*x, *y);
    if (!d || !duration_in_range(DurationValue{0, *d})) fail("FODT0001", "date out of range");
    return {Type::DayTimeDuration, DurationValue{0, *d}};
  }
  if (da && fb == Family::Duration && (ym_a || dt_a || true) && (op == ArithOp::Add || op == ArithOp::Sub)) {
    if (tb != Type::YearMonthDuration && tb != Type::DayTimeDuration) return bad();
    // A time of day has no month to move, so only a day-time duration may be added to it.
    if (pa == Type::Time && tb == Type::YearMonthDuration) return bad();
    DurationValue d = b.dur();
    // Subtraction is done as adding the negated duration, which leaves a single path through
    // add_duration.
    if (op == ArithOp::Sub) d.months = -d.months, d.seconds = d.seconds.negate();
    auto r = add_duration(a.dt(), d);
    if (!r) fail("FODT0001", "date out of range");
    // A date drops the time of day the addition left: 2024-01-01 plus PT36H reaches noon on the
    // 2nd and gives 2024-01-02.
    if (pa == Type::Date) r->hour = 0, r->minute = 0, r->second = Decimal();
    // A time goes back to one fixed day, so it wraps at midnight: 23:00 plus PT2H is 01:00, with
    // no trace of the day it moved into.
    if (pa == Type::Time) r->year = 1972, r->month = 12, r->day = 31;
    if (r->year > 999999999 || r->year < -999999999) fail("FODT0001", "date out of range");
    return {ta == Type::DateTimeStamp ? Type::DateTime : ta, *r};
  }
  // Addition commutes, so a duration on the left is swapped to reach the branch above; the call
  // recurses once. A duration minus a date falls through to the error.
  if (fa == Family::Duration && (pb == Type::DateTime || pb == Type::Date || pb == Type::Time) && op == ArithOp::Add)
    return temporal_arith(b, a, op);
  return bad();
}

}  // namespace

bool compare_values(const Atomic& a, const Atomic& b, CmpOp op) {
  auto c = order(a, b, is_ordering(op));
  // No result means NaN was involved: `ne` is then true and the other operators are false.
  if (!c) return op == CmpOp::Ne;
  return order_holds(*c, op);
}

// Two untyped values compare as strings, so "10" is less than "9"; a single one is first converted
// to suit the other side.
bool general_compare(const Atomic& a, const Atomic& b, CmpOp op) {
  bool ua = a.type() == Type::UntypedAtomic, ub = b.type() == Type::UntypedAtomic;
  if (ua && ub) return compare_values(Atomic::string(a.s()), Atomic::string(b.s()), op);
  if (ua) return compare_values(untyped_to(a, b), b, op);
  if (ub) return compare_values(a, untyped_to(b, a), op);
  return compare_values(a, b, op);
}

// For callers that need the order itself: throws for pairs without one and returns nullopt for
// NaN.
std::optional<int> compare_order(const Atomic& a, const Atomic& b) { return order(a, b, true); }

// Equality that gives false where compare_values would throw, so values of mixed types can be
// tested freely. Unlike `eq`, it takes NaN as equal to NaN.
bool atomic_equal(const Atomic& a, const Atomic& b) {
  Family fa = family(a.type()), fb = family(b.type());
  if (fa != fb) return false;
  if (fa == Family::Numeric) {
    auto c = numeric_order(a, b);
    if (!c) return std::isnan(to_double(a)) && std::isnan(to_double(b));
    return *c == 0;
  }
  try {
    auto c = order(a, b, false);
    return c && *c == 0;
  } catch (const XPathError&) {
    return false;
  }
}

Atomic arithmetic(const Atomic& a0, const Atomic& b0, ArithOp op) {
  // Untyped text is read as a double, so "3" plus the integer 4 gives the double 7. Text that is
  // not a number makes the cast throw.
  const Atomic a = a0.type() == Type::UntypedAtomic ? cast(a0, Type::Double) : a0;
  const Atomic b = b0.type() == Type::UntypedAtomic ? cast(b0, Type::Double) : b0;
  if (is_numeric(a.type()) && is_numeric(b.type())) return numeric_arith(a, b, op);
  // Strings and booleans are refused here with their own message. Other unsuitable types, such as
  // QNames, go on to temporal_arith and are refused there.
  if (family(a.type()) == Family::String || family(b.type()) == Family::String ||
      family(a.type()) == Family::Boolean || family(b.type()) == Family::Boolean)
    fail("XPTY0004", "arithmetic on non-numeric xs:" + std::string(type_name(a.type())) + " and xs:" +
                         std::string(type_name(b.type())));
  return temporal_arith(a, b, op);
}

Atomic negate(const Atomic& a0) {
  const Atomic a = a0.type() == Type::UntypedAtomic ? cast(a0, Type::Double) : a0;
  switch (primitive_type(a.type())) {
    case Type::Integer:
      // -INT64_MIN does not fit in 64 bits, so it is negated as a Decimal, as integers already
      // stored that way are.
      if (a.big_integer() || a.i() == INT64_MIN) return Atomic::integer(a.integer_value().negate());
      return Atomic::integer(-a.i());
    case Type::Decimal: return Atomic::decimal(a.dec().negate());
    // Flipping the sign rather than subtracting from 0 turns 0 into -0, as IEEE negation does.
    case Type::Double: return Atomic::dbl(-a.d());
    case Type::Float: return Atomic::flt(-a.d());
    default: fail("XPTY0004", "unary minus on non-numeric xs:" + std::string(type_name(a.type())));
  }
}

}  // namespace korvane_xml::xpath
