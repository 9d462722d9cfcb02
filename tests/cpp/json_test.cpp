/*
 * Checks the JSON writer and the reader against literal texts. The writer is compared byte for
 * byte. On the reading side each test builds a Reader over a text, takes one value from it and,
 * where the whole text must be consumed, calls finish afterwards. Expected failures are told by an
 * empty result, and in some tests by the exact message as well.
 */
#include "repo/model/json.hpp"

#include <gtest/gtest.h>

#include <random>

namespace {
namespace KORVANE_TEST_FILE {

namespace {

using korvane_repo::json::ReadResult;
using korvane_repo::json::Reader;
using korvane_repo::json::write_string;

std::string written(std::string_view text) {
  std::string out;
  write_string(out, text);
  return out;
}

TEST(JsonWrite, EscapesOnlyQuotesBackslashesAndControls) {
  EXPECT_EQ(written(""), R"("")");
  EXPECT_EQ(written("a\"b\\c/d"), R"("a\"b\\c/d")");
  EXPECT_EQ(written("\b\t\n\f\r"), R"("\b\t\n\f\r")");
  // The length is given because a view built from the bare literal would end at its leading zero
  // byte and be empty.
  EXPECT_EQ(written(std::string_view("\x00\x01\x0b\x1f", 4)), R"("\u0000\u0001\u000b\u001f")");
  EXPECT_EQ(written("\x7f caf\xc3\xa9 \xf0\x9f\x98\x80"), "\"\x7f caf\xc3\xa9 \xf0\x9f\x98\x80\"");
}

// Succeeds only if the string is the whole text apart from whitespace: finish runs after the
// value, and its error replaces the value already read.
ReadResult<std::string> read_string(std::string_view text) {
  Reader in(text);
  auto value = in.read_string();
  if (!value) return value;
  if (auto end = in.finish(); !end) return std::unexpected(end.error());
  return value;
}

TEST(JsonRead, StringsDecodeEveryEscape) {
  EXPECT_EQ(read_string(R"("\"\\\/\b\f\n\r\t")").value(), "\"\\/\b\f\n\r\t");
  EXPECT_EQ(read_string(R"("caf\u00e9 \u00E9")").value(), "caf\xc3\xa9 \xc3\xa9");
  // A surrogate pair joins into one code point: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which
  // takes four bytes in UTF-8.
  EXPECT_EQ(read_string(R"("\ud83d\ude00")").value(), "\xf0\x9f\x98\x80");
  EXPECT_EQ(read_string(R"("\u0000")").value(), std::string(1, '\0'));
  // The escapes fail for a lone low half, a lone high half, a high half followed by an ordinary
  // character, too few digits and a non-hex digit. The raw bytes fail as UTF-8: a cut sequence, an
  // encoded surrogate and an overlong slash.
  for (const char* bad : {R"("\ude00")", R"("\ud83d")", R"("\ud83d\u0041")", R"("\u12")", R"("\u12g4")",
                          "\"\xc3\"", "\"\xed\xa0\x80\"", "\"\xc0\xaf\""})
    EXPECT_FALSE(read_string(bad)) << bad;
}

// A borrowed string reads as a decoded one: the same value, the same error, the same place after it.
TEST(JsonRead, StringViewsReadAsStrings) {
  for (const char* text : {R"( "sha256:00ff" ,)", R"("")", R"("a\"b")", R"("caf\u00e9")", "\"caf\xc3\xa9\"",
                           "\"\x7f\"", "\"tab\tin\"", R"("unclosed)", R"(42)", R"("\ud83d")", "\"\xc3\""}) {
    Reader decoded(text), borrowed(text);
    std::string storage;
    const auto expected = decoded.read_string();
    const auto got = borrowed.read_string_view(storage);
    // Must stop the test on a mismatch, since the branches below read the value or the error of
    // both results.
    ASSERT_EQ(got.has_value(), expected.has_value()) << text;
    if (expected) {
      EXPECT_EQ(*got, *expected) << text;
      EXPECT_EQ(borrowed.peek(), decoded.peek()) << text;
    } else {
      EXPECT_EQ(got.error().display(), expected.error().display()) << text;
    }
  }
}

TEST(JsonRead, WhitespaceIsOnlyTheFourJsonBytes) {
  EXPECT_TRUE(read_string(" \t\r\n\"x\" \t\r\n"));
  EXPECT_FALSE(read_string("\v\"x\""));
  EXPECT_FALSE(read_string("\"x\"\f"));
}

struct Skipped {
  const char* text;
  bool valid;
};

class SkipValue : public ::testing::TestWithParam<Skipped> {};

TEST_P(SkipValue, ChecksTheGrammar) {
  Reader in(GetParam().text);
  auto skipped = in.skip_value();
  // A complete value is not enough: "1 2" holds a valid number first, so the leftover has to be
  // caught by finish.
  if (skipped) skipped = in.finish();
  EXPECT_EQ(skipped.has_value(), GetParam().valid) << (skipped ? "" : skipped.error().display());
}

// Validity here is grammar alone, so 1e999 passes although it is beyond the range of a double.
INSTANTIATE_TEST_SUITE_P(
    Texts, SkipValue,
    ::testing::Values(Skipped{"0", true}, Skipped{"-0", true}, Skipped{"-12.5e+3", true}, Skipped{"1E-2", true},
                      Skipped{"1e999", true}, Skipped{"[]", true}, Skipped{"{}", true},
                      Skipped{R"({"a":[1,{"b":null}],"c":true})", true}, Skipped{"01", false}, Skipped{"-", false},
                      Skipped{"1.", false}, Skipped{".5", false}, Skipped{"1e", false}, Skipped{"+1", false},
                      Skipped{"[1,]", false}, Skipped{"[1 2]", false}, Skipped{R"({"a"})", false},
                      Skipped{R"({"a":1,})", false}, Skipped{"{1:2}", false}, Skipped{"tru", false},
                      Skipped{"nulL", false}, Skipped{"NaN", false}, Skipped{"", false}, Skipped{"[", false},
                      Skipped{"1 2", false}));

TEST(JsonRead, NestingStopsAtTheLimit) {
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::string at_limit = nested(Reader::kMaxDepth), past_limit = nested(Reader::kMaxDepth + 1);
  Reader within(at_limit);
  EXPECT_TRUE(within.skip_value());
  Reader beyond(past_limit);
  const auto result = beyond.skip_value();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "recursion limit exceeded");
  // A second brace stands where a key is required, so this text is malformed as well as deep. Only
  // failure is checked, not which of the two errors is reported.
  const std::string open_objects(100'000, '{');
  Reader deep_objects(open_objects);
  EXPECT_FALSE(deep_objects.skip_value());
}

TEST(JsonRead, InvalidTypeNamesWhatWasFound) {
  const auto found = [](std::string_view text) {
    Reader in(text);
    return in.invalid_type("a string").message;
  };
  EXPECT_EQ(found("null"), "invalid type: null, expected a string");
  EXPECT_EQ(found("false"), "invalid type: boolean `false`, expected a string");
  EXPECT_EQ(found("-7"), "invalid type: integer `-7`, expected a string");
  // This is 2^64 - 1, the largest unsigned 64-bit value; a signed 64-bit integer could not hold
  // it.
  EXPECT_EQ(found("18446744073709551615"), "invalid type: integer `18446744073709551615`, expected a string");
  EXPECT_EQ(found("1e3"), "invalid type: floating point `1000.0`, expected a string");
  EXPECT_EQ(found("[1]"), "invalid type: sequence, expected a string");
  EXPECT_EQ(found("{}"), "invalid type: map, expected a string");
  EXPECT_EQ(found("\"a\\nb\""), "invalid type: string \"a\\nb\", expected a string");
  // When no value begins here there is no type to name, so the syntax error takes the place of the
  // type message.
  EXPECT_EQ(found("?"), "expected value");
  EXPECT_EQ(found(""), "EOF while parsing a value");
}

TEST(JsonRead, RandomBytesNeverCrash) {
  // The fixed seed yields the same texts on every run, so a crash can be reproduced.
  std::mt19937 random(3);
  const std::string alphabet = "{}[]\",:0123456789-+.eEtrufalsn \\u\n\x01\xc3\xa9\xff";
  for (int round = 0; round < 20'000; ++round) {
    // Lengths run from 0 to 39, so empty input is covered too.
    std::string text(random() % 40, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    Reader in(text);
    // Only that reading ends: any outcome will do.
    if (in.skip_value()) korvane_xml::ignore_failure(in.finish());
  }
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
