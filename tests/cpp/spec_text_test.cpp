/*
 * Runs trim, collapse_white_space and is_blank over one table of inputs, so that all three are
 * held to the same idea of white space, the Unicode one.
 */
#include "spec/text.hpp"

#include <gtest/gtest.h>

namespace {
namespace KORVANE_TEST_FILE {

namespace {

namespace text = korvane_spec::text;

struct SpaceCase {
  // A C string ends at its first NUL, so no case can contain one.
  const char* input;
  const char* trimmed;
  const char* collapsed;
};

class WhiteSpace : public ::testing::TestWithParam<SpaceCase> {};

TEST_P(WhiteSpace, TrimAndCollapseUseUnicodeWhiteSpace) {
  EXPECT_EQ(text::trim(GetParam().input), GetParam().trimmed);
  EXPECT_EQ(text::collapse_white_space(GetParam().input), GetParam().collapsed);
  // Blank means that trimming leaves nothing, so the expected answer comes from the trimmed
  // column.
  EXPECT_EQ(text::is_blank(GetParam().input), std::string_view(GetParam().trimmed).empty());
}

// Trimming keeps inner runs, collapsing turns each into one space: "two   words\n\nhere" against
// "two words here".
INSTANTIATE_TEST_SUITE_P(Cases, WhiteSpace,
                         ::testing::Values(SpaceCase{"", "", ""}, SpaceCase{" \t\r\n\v\f", "", ""},
                                           SpaceCase{"\u00A0\u3000 a \u2003", "a", "a"},
                                           SpaceCase{"  two   words\n\nhere ", "two   words\n\nhere", "two words here"},
                                           SpaceCase{"caf\u00E9\u2028", "caf\u00E9", "caf\u00E9"},
                                           // U+200B is not white space, and neither is a lone byte of a wide space.
                                           SpaceCase{"\u200Bx", "\u200Bx", "\u200Bx"},
                                           SpaceCase{"x\x80", "x\x80", "x\x80"}));

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
