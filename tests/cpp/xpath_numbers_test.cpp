// Decimal: exact numbers beyond 64 bits and 18 digits (the engine's use of it
// is in xpath_test.cpp, the Big* cases).
#include "xml/xpath/decimal.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {
namespace KORVANE_TEST_FILE {

namespace xp = korvane_xml::xpath;

namespace {

// Only for text that parses: the result is dereferenced without a check, so the cases for rejected
// input call parse directly.
xp::Decimal dec(const char* text) { return *xp::Decimal::parse(text); }

TEST(Decimal, ExactAcrossTheFixedPointLimit) {
  // Values on both sides of the 128-bit fixed-point form: results must not depend on it.
  struct Op {
    const char* a;
    const char* b;
    const char* sum;
    const char* product;
  };
  // With 18 fraction digits, a signed 128-bit integer reaches 2^127 / 10^18, about
  // 170141183460469231731.69, so the first row fits before 1 is added and not after.
  const Op ops[] = {
      {"170141183460469231731", "1", "170141183460469231732", "170141183460469231731"},
      {"99999999999999999999", "99999999999999999999", "199999999999999999998",
       "9999999999999999999800000000000000000001"},
      {"0.000000000000000001", "0.000000000000000001", "0.000000000000000002", "0.000000000000000000000000000000000001"},
      {"-12345678901234567890.123456789", "1.5", "-12345678901234567888.623456789",
       "-18518518351851851835.1851851835"},
      {"1e0", "", "", ""},
  };
  for (const auto& op : ops) {
    // An empty b marks a row whose a must be rejected, here exponent notation; skipping the rest
    // keeps dec from dereferencing a failed parse.
    if (!*op.b) {
      EXPECT_FALSE(xp::Decimal::parse(op.a)) << op.a;
      continue;
    }
    auto a = dec(op.a), b = dec(op.b);
    EXPECT_EQ(xp::Decimal::add(a, b)->to_string(), op.sum) << op.a << " + " << op.b;
    EXPECT_EQ(xp::Decimal::mul(a, b)->to_string(), op.product) << op.a << " * " << op.b;
    // Compares values rather than text, so a sum that outgrew the fixed-point form must still come
    // back equal to a once b is taken off.
    EXPECT_EQ(*xp::Decimal::sub(*xp::Decimal::add(a, b), b), a) << op.a;
  }
}

TEST(Decimal, EqualValuesCompareEqualWhateverTheirForm) {
  // 10^20 reached through the fixed-point form and through the big one.
  auto big = *xp::Decimal::mul(dec("10000000000"), dec("10000000000"));
  // The trailing .000 must not count in comparisons.
  auto parsed = dec("100000000000000000000.000");
  EXPECT_EQ(big, parsed);
  // The intermediate product is 10^40, so the quotient has to come back down to 10^20.
  EXPECT_EQ(*xp::Decimal::div(*xp::Decimal::mul(big, big), big), parsed);
  EXPECT_LT(dec("99999999999999999999.99999999999999999999"), parsed);
  EXPECT_GT(dec("-1"), dec("-100000000000000000000000000000"));
  // 10^20 is above the int64 maximum of about 9.22 * 10^18, so there is no value instead of a
  // wrapped one.
  EXPECT_EQ(big.to_int64(), std::nullopt);
  EXPECT_EQ(dec("-9223372036854775808").to_int64(false), INT64_MIN);
}

TEST(Decimal, DivisionRoundingAndRemainders) {
  struct Case {
    const char* a;
    const char* b;
    const char* quotient;
    const char* idiv;
    const char* mod;
  };
  // Quotients round to 18 places where they don't end, and trailing zeros are dropped: the second
  // row's ...514839617 becomes ...51484. The last row keeps all 22 places. idiv truncates toward
  // zero and mod takes the dividend's sign, so a = b * idiv + mod.
  const Case cases[] = {
      {"2", "3", "0.666666666666666667", "0", "2"},
      {"-617375191608514839", "999999999999999999", "-0.61737519160851484", "0", "-617375191608514839"},
      {"100000000000000000000000000001", "-7", "-14285714285714285714285714285.857142857142857143",
       "-14285714285714285714285714285", "6"},
      {"1.0000000000000000000001", "0.5", "2.0000000000000000000002", "2", "0.0000000000000000000001"},
  };
  for (const auto& c : cases) {
    auto a = dec(c.a), b = dec(c.b);
    EXPECT_EQ(xp::Decimal::div(a, b)->to_string(), c.quotient) << c.a << " div " << c.b;
    EXPECT_EQ(xp::Decimal::idiv(a, b)->to_string(), c.idiv) << c.a << " idiv " << c.b;
    EXPECT_EQ(xp::Decimal::mod(a, b)->to_string(), c.mod) << c.a << " mod " << c.b;
  }
  EXPECT_FALSE(xp::Decimal::div(dec("1"), xp::Decimal()));
}

TEST(Decimal, RoundingBigValues) {
  auto v = dec("-123456789012345678901234.5");
  EXPECT_EQ(v.round(0, false).to_string(), "-123456789012345678901234");   // half toward +infinity
  EXPECT_EQ(v.round(0, true).to_string(), "-123456789012345678901234");    // half to even
  EXPECT_EQ(v.round(-3, false).to_string(), "-123456789012345678901000");
  EXPECT_EQ(v.floor().to_string(), "-123456789012345678901235");
  EXPECT_EQ(v.ceiling().to_string(), "-123456789012345678901234");
  // The 23rd digit is an exact half, so the even 2 before it stays.
  EXPECT_EQ(dec("0.12345678901234567890125").round(22, true).to_string(), "0.1234567890123456789012");
  // The rounding unit, 10^100000, dwarfs the value; the zero result carries no minus sign.
  EXPECT_EQ(v.round(-100000, false).to_string(), "0");
}

TEST(Decimal, DigitLimit) {
  std::string many(xp::Decimal::kMaxDigits, '9');
  auto nines = dec(many.c_str());
  EXPECT_FALSE(xp::Decimal::mul(nines, nines)) << "a product past the limit fails";
  EXPECT_FALSE(xp::Decimal::parse(many + "9"));
  // The sum ends in 8 but has no more digits than nines, so it stays within the limit.
  EXPECT_TRUE(xp::Decimal::add(nines, xp::Decimal::from_int(-1)));
}

TEST(Decimal, FromDouble) {
  // The double nearest 1e30 is really 1000000000000000019884624838656; by default the short
  // decimal form is taken, and passing true, as below, gives the exact binary value.
  EXPECT_EQ(xp::Decimal::from_double(1e30)->to_string(), "1000000000000000000000000000000");
  EXPECT_EQ(xp::Decimal::from_double(0.1, true)->to_string(),
            "0.1000000000000000055511151231257827021181583404541015625");
  EXPECT_EQ(xp::Decimal::from_double(0.1)->to_string(), "0.1");
  EXPECT_EQ(xp::Decimal::from_double(-1.5e-20)->to_string(), "-0.000000000000000000015");
  EXPECT_FALSE(xp::Decimal::from_double(std::numeric_limits<double>::infinity()));
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
