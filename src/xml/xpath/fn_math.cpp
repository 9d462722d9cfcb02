// math: functions.
#include <cmath>

#include "xml/xpath/fn_util.hpp"
#include "xml/xpath/namespaces.hpp"

namespace korvane_xml::xpath {

namespace {

using namespace fnutil;

// Takes the C function as a template argument, so each instantiation is a plain handler that the
// table below can point to. An empty argument gives an empty result. Other numbers are converted
// to double first, and a domain error surfaces as the function's own NaN, as with sqrt(-1).
template <double (*F)(double)>
Sequence unary(CallContext&, Args& a) {
  auto n = opt_numeric(a[0]);
  if (!n) return {};
  return one(Atomic::dbl(F(to_double(*n))));
}

double exp10(double x) { return std::pow(10.0, x); }

Sequence math_pi(CallContext&, Args&) { return one(Atomic::dbl(M_PI)); }

Sequence math_pow(CallContext&, Args& a) {
  auto x = opt_numeric(a[0]);
  if (!x) return {};
  auto y = opt_numeric(a[1]);
  // Only the base may be empty. Since it is tested first, an empty base returns empty even when
  // the exponent is empty too.
  if (!y) fail("XPTY0004", "math:pow exponent must not be empty");
  double b = to_double(*x), e = to_double(*y);
  if (b == 1 || b == -1) {
    // Settles 1 and -1 raised to either infinity as 1 without calling std::pow.
    if (std::isinf(e)) return one(Atomic::dbl(1.0));
  }
  return one(Atomic::dbl(std::pow(b, e)));
}

Sequence math_atan2(CallContext&, Args& a) {
  return one(Atomic::dbl(std::atan2(to_double(one_atomic(a[0])), to_double(one_atomic(a[1])))));
}

}  // namespace

void add_math_functions(std::vector<Builtin>& out) {
  const auto m = ns::kMath;
  out.insert(out.end(), {
      {m, "pi", 0, 0, math_pi},
      {m, "exp", 1, 1, unary<std::exp>},
      {m, "exp10", 1, 1, unary<exp10>},
      {m, "log", 1, 1, unary<std::log>},
      {m, "log10", 1, 1, unary<std::log10>},
      {m, "sqrt", 1, 1, unary<std::sqrt>},
      {m, "sin", 1, 1, unary<std::sin>},
      {m, "cos", 1, 1, unary<std::cos>},
      {m, "tan", 1, 1, unary<std::tan>},
      {m, "asin", 1, 1, unary<std::asin>},
      {m, "acos", 1, 1, unary<std::acos>},
      {m, "atan", 1, 1, unary<std::atan>},
      {m, "pow", 2, 2, math_pow},
      {m, "atan2", 2, 2, math_atan2},
  });
}

}  // namespace korvane_xml::xpath
