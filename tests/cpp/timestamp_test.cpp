/*
 * Checks the timestamp functions in three parts: writing an instant as text, reading text back,
 * and taking the current time. Tables of fixed cases feed the parameterised suites, one for
 * formatting, one for accepted texts and one for rejected texts with their reason. A seeded random
 * test then joins both directions by formatting an instant and parsing the result. The second
 * constants below are shared by the tables, the random range and the clock check.
 */
#include "repo/model/timestamp.hpp"

#include <gtest/gtest.h>

#include <random>

namespace {
namespace KORVANE_TEST_FILE {

namespace {

using namespace korvane_repo::timestamp;

constexpr std::int64_t kPi = 1'741'944'413;  // 2025-03-14T09:26:53Z
// First second of year 0 and, below, first second of year 10000. Instants from kYear0 to
// kYear10000 - 1 are the ones whose year is written as four plain digits.
constexpr std::int64_t kYear0 = -62'167'219'200;
constexpr std::int64_t kYear10000 = 253'402'300'800;

struct Formatted {
  Timestamp ts;
  const char* rfc3339;
  // Expected text without a fraction. The nanoseconds are dropped, not rounded: 53.999999999 still
  // gives 53.
  const char* whole;
};

class Format : public ::testing::TestWithParam<Formatted> {};

TEST_P(Format, WritesBothForms) {
  EXPECT_EQ(format_rfc3339(GetParam().ts), GetParam().rfc3339);
  EXPECT_EQ(format_whole_seconds(GetParam().ts), GetParam().whole);
}

// The fraction is written with no digits, three, six or nine, whichever is the shortest that loses
// nothing: 500'000'000 gives .500, 589'793'000 gives .589793 and 1 gives .000000001. Years outside
// 0 to 9999 carry a sign, so one second before kYear0 is -0001 and kYear10000 is +10000. In the
// leap second case the stored second is 23:59:59 and the extra 1'000'000'000 nanoseconds turn it
// into 60, even in the whole-second form.
INSTANTIATE_TEST_SUITE_P(
    Instants, Format,
    ::testing::Values(Formatted{{kPi, 0}, "2025-03-14T09:26:53Z", "2025-03-14T09:26:53Z"},
                      Formatted{{kPi, 500'000'000}, "2025-03-14T09:26:53.500Z", "2025-03-14T09:26:53Z"},
                      Formatted{{kPi, 589'793'000}, "2025-03-14T09:26:53.589793Z", "2025-03-14T09:26:53Z"},
                      Formatted{{kPi, 1}, "2025-03-14T09:26:53.000000001Z", "2025-03-14T09:26:53Z"},
                      Formatted{{kPi, 999'999'999}, "2025-03-14T09:26:53.999999999Z", "2025-03-14T09:26:53Z"},
                      Formatted{{0, 0}, "1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z"},
                      Formatted{{-1, 0}, "1969-12-31T23:59:59Z", "1969-12-31T23:59:59Z"},
                      Formatted{{951'782'400, 0}, "2000-02-29T00:00:00Z", "2000-02-29T00:00:00Z"},
                      Formatted{{kYear0, 0}, "0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
                      Formatted{{kYear0 - 1, 0}, "-0001-12-31T23:59:59Z", "-0001-12-31T23:59:59Z"},
                      Formatted{{kYear10000 - 1, 0}, "9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z"},
                      Formatted{{kYear10000, 0}, "+10000-01-01T00:00:00Z", "+10000-01-01T00:00:00Z"},
                      // A leap second: second 59 held with a nanosecond count past one second.
                      Formatted{{1'483'228'799, 1'500'000'000}, "2016-12-31T23:59:60.500Z", "2016-12-31T23:59:60Z"}));

struct Parsed {
  const char* text;
  Timestamp ts;
};

class ParseValid : public ::testing::TestWithParam<Parsed> {};

TEST_P(ParseValid, ReadsTheInstantInUtc) {
  const auto result = parse_rfc3339(GetParam().text);
  // Stops the test on a failed parse, since the next line dereferences the result.
  ASSERT_TRUE(result) << message(result.error());
  EXPECT_EQ(*result, GetParam().ts);
}

// An offset is removed to reach UTC: 10:26:53+01:00 loses an hour and 03:56:53-05:30 gains five
// and a half, and both give 09:26:53. Lower-case t and z are accepted. The offset may carry the
// instant before year 0, as kYear0 - 3600 shows, although the written year is 0000.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseValid,
    ::testing::Values(Parsed{"2025-03-14T09:26:53Z", {kPi, 0}}, Parsed{"2025-03-14T10:26:53+01:00", {kPi, 0}},
                      Parsed{"2025-03-14T03:56:53-05:30", {kPi, 0}}, Parsed{"2025-03-14t09:26:53z", {kPi, 0}},
                      Parsed{"2025-03-14T09:26:53.5Z", {kPi, 500'000'000}},
                      Parsed{"2025-03-14T09:26:53.589793Z", {kPi, 589'793'000}},
                      Parsed{"2025-03-14T09:26:53.000000001+00:00", {kPi, 1}},
                      Parsed{"0000-01-01T00:00:00Z", {kYear0, 0}},
                      Parsed{"0000-01-01T00:00:00+01:00", {kYear0 - 3600, 0}},
                      Parsed{"9999-12-31T23:59:59.999999999Z", {kYear10000 - 1, 999'999'999}},
                      Parsed{"2016-12-31T23:59:60.5Z", {1'483'228'799, 1'500'000'000}},
                      Parsed{"2024-02-29T00:00:00Z", {1'709'164'800, 0}}));

struct Rejected {
  const char* text;
  ParseError error;
};

class ParseInvalid : public ::testing::TestWithParam<Rejected> {};

TEST_P(ParseInvalid, FailsWithItsReason) {
  const auto result = parse_rfc3339(GetParam().text);
  // An unexpected success prints the instant that was read and ends the test before error() is
  // called on a result that holds a value.
  ASSERT_FALSE(result) << format_rfc3339(*result);
  // Comparing texts still tells the reasons apart, because MessagesAreExact expects a different
  // text for each of them.
  EXPECT_EQ(message(result.error()), message(GetParam().error));
}

// Text that stops inside a field or right after a dot is TooShort, while text that stops after a
// complete field is NotEnough. OutOfRange means one field breaks its own limit, such as month 13
// or second 61; Impossible means each field is in range but the date does not exist, such as 29
// February 1900. Ten fraction digits are Invalid. One literal is split after \x92 because a hex
// escape would otherwise take the digits 025 as well.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseInvalid,
    ::testing::Values(Rejected{"", ParseError::TooShort}, Rejected{"2025-0", ParseError::TooShort},
                      Rejected{"2025-03-14T09:2", ParseError::TooShort},
                      Rejected{"2025-03-14T09:26:53.", ParseError::TooShort},
                      Rejected{"2025-03-14T09:26:53+01", ParseError::TooShort},
                      Rejected{"2025-03-14", ParseError::NotEnough},
                      Rejected{"2025-03-14T09:26:53", ParseError::NotEnough},
                      Rejected{"2025-03-14T09:26:53.25", ParseError::NotEnough},
                      Rejected{"2025-03-14T09:26:53Z ", ParseError::TooLong},
                      Rejected{"2025-03-14T09:26:53+01:00Z", ParseError::TooLong},
                      Rejected{"2025-03-14 09:26:53Z", ParseError::Invalid},
                      Rejected{"2025/03/14T09:26:53Z", ParseError::Invalid},
                      Rejected{"+2025-03-14T09:26:53Z", ParseError::Invalid},
                      Rejected{"2025-03-14T09:26:53.Z", ParseError::Invalid},
                      Rejected{"2025-03-14T09:26:53.1234567891Z", ParseError::Invalid},
                      Rejected{"2025-03-14T09:26:53UTC", ParseError::Invalid},
                      Rejected{"\xef\xbc\x92""025-03-14T09:26:53Z", ParseError::Invalid},
                      Rejected{"2025-13-14T09:26:53Z", ParseError::OutOfRange},
                      Rejected{"2025-00-14T09:26:53Z", ParseError::OutOfRange},
                      Rejected{"2025-03-32T09:26:53Z", ParseError::OutOfRange},
                      Rejected{"2025-03-14T24:00:00Z", ParseError::OutOfRange},
                      Rejected{"2025-03-14T09:60:00Z", ParseError::OutOfRange},
                      Rejected{"2025-03-14T09:26:61Z", ParseError::OutOfRange},
                      Rejected{"2025-03-14T09:26:53+24:00", ParseError::OutOfRange},
                      Rejected{"2025-02-29T00:00:00Z", ParseError::Impossible},
                      Rejected{"1900-02-29T00:00:00Z", ParseError::Impossible},
                      Rejected{"2025-04-31T00:00:00Z", ParseError::Impossible}));

TEST(Timestamp, MessagesAreExact) {
  EXPECT_EQ(message(ParseError::Invalid), "input contains invalid characters");
  EXPECT_EQ(message(ParseError::TooShort), "premature end of input");
  EXPECT_EQ(message(ParseError::TooLong), "trailing input");
  EXPECT_EQ(message(ParseError::OutOfRange), "input is out of range");
  EXPECT_EQ(message(ParseError::Impossible), "no possible date and time matching input");
  EXPECT_EQ(message(ParseError::NotEnough), "input is not enough for unique date and time");
}

TEST(Timestamp, FormatThenParseGivesTheSameInstant) {
  // The fixed seed repeats the same sequence on each run with the same standard library.
  std::mt19937_64 random(7);
  // Both bounds are inclusive. Staying within four-digit years matters because the formatter puts
  // a sign on other years and the parser rejects a leading plus.
  std::uniform_int_distribution<std::int64_t> seconds(kYear0, kYear10000 - 1);
  std::uniform_int_distribution<std::uint32_t> nanos(0, 999'999'999);
  for (int i = 0; i < 2000; ++i) {
    // Every fourth instant gets zero nanoseconds, which a uniform draw would almost never produce,
    // so the form without a fraction is covered too.
    const Timestamp ts{seconds(random), i % 4 == 0 ? 0 : nanos(random)};
    const auto back = parse_rfc3339(format_rfc3339(ts));
    ASSERT_TRUE(back) << format_rfc3339(ts);
    EXPECT_EQ(*back, ts) << format_rfc3339(ts);
  }
}

TEST(Timestamp, NowIsARecentInstant) {
  const Timestamp t = now();
  // Values from 1'000'000'000 up are the leap second form, which the clock must not return.
  EXPECT_LT(t.nanos, 1'000'000'000u);
  // Needs a system clock set later than kPi; a machine whose clock lags behind that fails here.
  EXPECT_GT(t.seconds, kPi);
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
