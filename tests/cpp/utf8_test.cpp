/*
 * Runs each byte sequence through both the lossy decoder and the validator, so one table fixes how
 * they treat the same input. Well-formed input comes back unchanged with no error, while malformed
 * input gets replacement characters and a message about the first problem.
 */
#include "xml/utf8.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {
namespace KORVANE_TEST_FILE {

using korvane_xml::utf8::decode_lossy;
using korvane_xml::utf8::validation_error;

namespace {

struct Utf8Case {
  // Also used as the test name suffix, so it must be unique and free of spaces and punctuation.
  const char* label;
  std::string bytes;
  std::string lossy;                 // decode_lossy's result
  std::optional<std::string> error;  // validation_error's result
};

// GoogleTest finds this overload by argument type and prints the label instead of the raw bytes.
void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.label; }

class Utf8Cases : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Cases, LossyAndValidation) {
  const Utf8Case& c = GetParam();
  EXPECT_EQ(decode_lossy(c.bytes), c.lossy);
  EXPECT_EQ(validation_error(c.bytes), c.error);
}

// U+FFFD encoded in UTF-8.
const std::string kReplacement = "\xEF\xBF\xBD";

// The number of replacements depends on how much of a sequence was valid. E0 cannot be followed by
// 80, so E0 80 AF fails byte by byte and gives three, while E2 80 is a good start and gives one
// for both bytes. Input that ends inside a sequence is reported as incomplete. Indexes count bytes
// from zero.
INSTANTIATE_TEST_SUITE_P(
    Sequences, Utf8Cases,
    ::testing::Values(
        Utf8Case{"Empty", "", "", std::nullopt},
        Utf8Case{"AllLengths", "a\xC3\xA9\xE2\x80\x93\xF0\x9F\x98\x80", "a\xC3\xA9\xE2\x80\x93\xF0\x9F\x98\x80",
                 std::nullopt},
        Utf8Case{"LoneContinuation", "a\x80z", "a" + kReplacement + "z", "invalid utf-8 sequence of 1 bytes from index 1"},
        Utf8Case{"OverlongTwoBytes", "\xC0\xAF", kReplacement + kReplacement,
                 "invalid utf-8 sequence of 1 bytes from index 0"},
        Utf8Case{"OverlongThreeBytes", "\xE0\x80\xAF", kReplacement + kReplacement + kReplacement,
                 "invalid utf-8 sequence of 1 bytes from index 0"},
        Utf8Case{"Surrogate", "\xED\xA0\x80", kReplacement + kReplacement + kReplacement,
                 "invalid utf-8 sequence of 1 bytes from index 0"},
        Utf8Case{"AboveMaximum", "\xF4\x90\x80\x80", kReplacement + kReplacement + kReplacement + kReplacement,
                 "invalid utf-8 sequence of 1 bytes from index 0"},
        // A valid start cut short by another byte is replaced as one unit.
        Utf8Case{"BrokenSequence", "\xE2\x80" "a", kReplacement + "a", "invalid utf-8 sequence of 2 bytes from index 0"},
        Utf8Case{"TruncatedAtEnd", "ok\xF0\x9F\x98", "ok" + kReplacement, "incomplete utf-8 byte sequence from index 2"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
