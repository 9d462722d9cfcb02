/*
 * Checks the text forms of a content hash: the digest of known input, printing with and without
 * the prefix, and parsing back. Parsing accepts hex digits of either case but prints them in lower
 * case. The failure table fixes the order of the checks, prefix first, then length, then digits,
 * and the exact messages they give.
 */
#include "xml/hash.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {
namespace KORVANE_TEST_FILE {

using korvane_xml::error::ErrorKind;
using korvane_xml::hash::ContentHash;

namespace {

// Bare lower-case hex; the prefixed and debug forms are built from it.
const std::string kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(ContentHash, DigestOfNoBytes) {
  const ContentHash h = ContentHash::from_canonical(std::string_view());
  EXPECT_EQ(h.to_hex(), kEmptyDigest);
  EXPECT_EQ(h.to_prefixed(), "sha256:" + kEmptyDigest);
  EXPECT_EQ(h.debug(), "ContentHash(" + kEmptyDigest + ")");
}

TEST(ContentHash, ParseRoundTripAndUpperCase) {
  const ContentHash h = ContentHash::from_canonical(std::string_view("abc"));
  EXPECT_EQ(ContentHash::from_str(h.to_prefixed()).value(), h);
  // Only the hex part is put in upper case, because the prefix is matched exactly: the table below
  // refuses SHA256.
  std::string upper = h.to_hex();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto parsed = ContentHash::from_str("sha256:" + upper);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->to_prefixed(), h.to_prefixed());
}

// Each byte value as the first and as the last digit of a pair: a digit of
// either case gives its value, any other byte the pair's position.
TEST(ContentHash, ParsesEveryByteAsTheDigitItIsOrRefusesIt) {
  const std::string digits = "0123456789abcdef";
  // Covers the first digit of pair 0, the second digit of pair 16 and the second digit of pair 31,
  // the last.
  for (const std::size_t at : {std::size_t{0}, std::size_t{33}, std::size_t{63}}) {
    for (int byte = 0; byte < 256; ++byte) {
      std::string text = "sha256:" + std::string(64, '0');
      text[7 + at] = static_cast<char>(byte);
      const auto lower = static_cast<char>(std::tolower(byte));
      // The search covers the 16 digits and not the string's terminator, so byte 0 is correctly
      // treated as no digit.
      const std::size_t value = digits.find(lower);
      const auto parsed = ContentHash::from_str(text);
      SCOPED_TRACE(testing::Message() << "byte " << byte << " at " << at);
      if (value == std::string::npos) {
        ASSERT_FALSE(parsed);
        // Positions count from after the prefix and name the start of the pair: a bad digit at 33
        // is reported at 32.
        EXPECT_EQ(parsed.error().message(), "invalid hex at position " + std::to_string(at - at % 2));
        continue;
      }
      ASSERT_TRUE(parsed);
      // The first digit of a pair is the high half of the byte. With b, value 11, position 0 gives
      // 0xB0 in byte 0 and position 33 gives 0x0B in byte 16.
      const std::uint8_t expected = at % 2 == 0 ? static_cast<std::uint8_t>(value << 4) : static_cast<std::uint8_t>(value);
      EXPECT_EQ(parsed->bytes()[at / 2], expected);
    }
  }
}

// Holds its own strings, since many of the table's texts are built by concatenation.
struct BadHash {
  std::string text;
  std::string message;
  friend void PrintTo(const BadHash& b, std::ostream* os) { *os << '"' << b.text << '"'; }
};

class ContentHashParseError : public testing::TestWithParam<BadHash> {};

TEST_P(ContentHashParseError, GivesTheFirstFailingCheck) {
  const auto result = ContentHash::from_str(GetParam().text);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::InvalidHashFormat);
  EXPECT_EQ(result.error().message(), GetParam().message);
  EXPECT_EQ(result.error().display(), "invalid hash format: " + GetParam().message);
}

const std::string k64(64, 'a');

// The 64 digits without a prefix fail on the prefix although their length is right. The pair +1
// must be refused even though common number parsers accept a sign. Length is counted in bytes: 4
// digits, a two-byte character and 58 digits make 64, so that text passes the length check and
// fails at the pair where the character begins.
INSTANTIATE_TEST_SUITE_P(
    Table, ContentHashParseError,
    testing::Values(BadHash{"", "expected sha256: prefix, got: "},
                    BadHash{"sha256:", "expected 64 hex chars, got 0"},
                    BadHash{k64, "expected sha256: prefix, got: " + k64},
                    BadHash{"SHA256:" + k64, "expected sha256: prefix, got: SHA256:" + k64},
                    BadHash{"sha256:" + k64 + "a", "expected 64 hex chars, got 65"},
                    BadHash{"sha256:" + std::string(63, 'a') + "g", "invalid hex at position 62"},
                    BadHash{"sha256:zz" + std::string(62, 'a'), "invalid hex at position 0"},
                    BadHash{"sha256:aa+1" + std::string(60, 'a'), "invalid hex at position 2"},
                    BadHash{"sha256:aaa-" + std::string(60, 'a'), "invalid hex at position 2"},
                    // a two-byte character inside the hex part: 71 bytes in all
                    BadHash{"sha256:aaaa\xc3\xa9" + std::string(58, 'a'), "invalid hex at position 4"},
                    BadHash{"sha256:aaa\xc3\xa9" + std::string(59, 'a'), "invalid hex at position 2"}));

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
