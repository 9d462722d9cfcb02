// fn: numeric and boolean functions.
#include <cmath>

#include "xml/xpath/compare.hpp"
#include "xml/xpath/fn_util.hpp"
#include "xml/xpath/namespaces.hpp"

namespace korvane_xml::xpath {

namespace {

using namespace fnutil;

// Expects a primitive type: Float keeps the result a float, and whatever else arrives becomes a
// double.
Atomic same_numeric_type(double d, Type t) { return t == Type::Float ? Atomic::flt(d) : Atomic::dbl(d); }

Sequence fn_abs(CallContext&, Args& a) {
  auto n = opt_numeric(a[0]);
  if (!n) return {};
  switch (primitive_type(n->type())) {
    case Type::Integer:
      // Negating INT64_MIN overflows a signed 64-bit integer, so that value takes the same path as
      // big integers.
      if (n->big_integer() || n->i() == INT64_MIN) return one(Atomic::integer(n->integer_value().abs()));
      return one(Atomic::integer(n->i() < 0 ? -n->i() : n->i()));
    case Type::Decimal: return one(Atomic::decimal(n->dec().abs()));
    default: return one(same_numeric_type(std::fabs(n->d()), primitive_type(n->type())));
  }
}

// Integers are already whole and pass through, so the two template arguments serve only decimals
// (a Decimal member) and floats or doubles (a plain function).
template <Decimal (Decimal::*Dec)() const, double (*Dbl)(double)>
Sequence rounding(CallContext&, Args& a) {
  auto n = opt_numeric(a[0]);
  if (!n) return {};
  switch (primitive_type(n->type())) {
    case Type::Integer: return one(Atomic::integer(n->integer_value()));
    case Type::Decimal: return one(Atomic::decimal((n->dec().*Dec)()));
    default: return one(same_numeric_type(Dbl(n->d()), primitive_type(n->type())));
  }
}

double floor_d(double d) { return std::floor(d); }
double ceil_d(double d) { return std::ceil(d); }

Sequence round_impl(Args& a, bool half_even) {
  auto n = opt_numeric(a[0]);
  if (!n) return {};
  std::int64_t precision = a.size() > 1 ? integer(a[1]) : 0;
  Type p = primitive_type(n->type());
  if (p == Type::Integer) {
    // A precision of zero or more keeps every digit of an integer; only a negative one, such as -2
    // for hundreds, can change it.
    if (precision >= 0) return one(Atomic::integer(n->integer_value()));
    return one(Atomic::integer(n->integer_value().round(precision, half_even)));
  }
  if (p == Type::Decimal) return one(Atomic::decimal(n->dec().round(precision, half_even)));
  precision = std::clamp<std::int64_t>(precision, -400, 400);
  double d = n->d();
  // Returned untouched, which keeps the sign of a negative zero and the original type.
  if (std::isnan(d) || std::isinf(d) || d == 0) return one(*n);
  auto dec = Decimal::from_double(d);
  double r;
  // Multiplying by a power of ten adds binary rounding error, so moderate values are rounded as
  // decimals and only the rest use the scaled arithmetic below.
  if (dec && std::fabs(d) < 1e20 && precision < 17) {
    r = dec->round(precision, half_even).to_double();
  } else {
    double scale = std::pow(10.0, static_cast<double>(precision));
    double x = d * scale;
    double f = std::floor(x + 0.5);
    // floor(x + 0.5) sends ties upwards, and half-even takes back the odd results: 2.5 gives 3,
    // which is odd, so 2; 3.5 gives 4 and stays; -3.5 gives -3, so -4.
    if (half_even && f - x == 0.5 && std::fmod(f, 2.0) != 0) f -= 1;
    r = f / scale;
    if (std::isinf(scale) || std::isnan(r)) r = d;
  }
  // Restores the sign lost when a negative value rounds to zero: -0.4 at precision 0 becomes -0.0.
  if (r == 0 && std::signbit(d)) r = -0.0;
  return one(same_numeric_type(r, p));
}

Sequence fn_round(CallContext&, Args& a) { return round_impl(a, false); }
Sequence fn_round_half_even(CallContext&, Args& a) { return round_impl(a, true); }

Sequence fn_number(CallContext& cx, Args& a) {
  std::optional<Atomic> v;
  if (a.empty()) {
    const Item& i = context_item(cx);
    v = i.is_node() ? atomize_node(i.node()) : opt_atomic({i});
  } else {
    v = opt_atomic(a[0]);
  }
  if (!v) return one(Atomic::dbl(NAN));
  // A value that cannot be cast becomes NaN, not an error. Atomizing happens before the try, so
  // errors raised there still propagate, as do exceptions other than XPathError.
  try {
    return one(cast(*v, Type::Double));
  } catch (const XPathError&) {
    return one(Atomic::dbl(NAN));
  }
}

Sequence fn_true(CallContext&, Args&) { return boolean(true); }
Sequence fn_false(CallContext&, Args&) { return boolean(false); }
Sequence fn_not(CallContext&, Args& a) { return boolean(!effective_boolean(a[0])); }
Sequence fn_boolean(CallContext&, Args& a) { return boolean(effective_boolean(a[0])); }

}  // namespace

void add_numeric_functions(std::vector<Builtin>& out) {
  const auto fn = ns::kFn;
  out.insert(out.end(), {
      {fn, "abs", 1, 1, fn_abs},
      {fn, "floor", 1, 1, rounding<&Decimal::floor, floor_d>},
      {fn, "ceiling", 1, 1, rounding<&Decimal::ceiling, ceil_d>},
      {fn, "round", 1, 2, fn_round},
      {fn, "round-half-to-even", 1, 2, fn_round_half_even},
      {fn, "number", 0, 1, fn_number, true},
      {fn, "true", 0, 0, fn_true},
      {fn, "false", 0, 0, fn_false},
      {fn, "not", 1, 1, fn_not},
      {fn, "boolean", 1, 1, fn_boolean},
  });
}

}  // namespace korvane_xml::xpath
