/*
 * Exercises the path helpers as text operations: the inputs are plain strings and no test creates
 * a file. A parameterized suite runs one table of inputs through the name, parent and extension
 * functions together, so the three answers for an input have to agree. Separate tests cover
 * ordering and equality, joining, and the name used in reports.
 */
#include "spec/path.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {
namespace KORVANE_TEST_FILE {

namespace {

namespace path = korvane_spec::path;
using path::Path;

// An empty optional means the path has no such part, while an empty string is a real answer:
// "proj" has the parent "", but "/" has no parent.
struct PathCase {
  const char* input;
  std::optional<std::string> name;
  std::optional<std::string> parent;
  std::optional<std::string> extension;
};

class PathParts : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathParts, NameParentExtension) {
  const PathCase& c = GetParam();
  EXPECT_EQ(path::file_name(c.input), c.name) << c.input;
  // The parent comes back as an optional path, so it is turned into an optional string to compare
  // with the table.
  const auto parent = path::parent(c.input);
  EXPECT_EQ(parent ? std::optional<std::string>(parent->native()) : std::nullopt, c.parent) << c.input;
  EXPECT_EQ(path::extension(c.input), c.extension) << c.input;
}

const auto none = std::nullopt;

// Dots are judged by position. "a/." drops its last component and is named "a", while "./a" keeps
// the leading dot as parent ".". ".." is not resolved, so "a/.." has parent "a" and no name. A
// single leading dot starts no extension, yet "..xml" has "xml", and "a." has an empty one.
INSTANTIATE_TEST_SUITE_P(Cases, PathParts,
                         ::testing::Values(PathCase{"proj/", "proj", "", none},
                                           PathCase{"proj", "proj", "", none},
                                           PathCase{"/a/b/index.xml", "index.xml", "/a/b", "xml"},
                                           PathCase{"/a", "a", "/", none},
                                           PathCase{"/", none, none, none},
                                           PathCase{"", none, none, none},
                                           PathCase{".", none, "", none},
                                           PathCase{"..", none, "", none},
                                           PathCase{"a/..", none, "a", none},
                                           PathCase{"a/.", "a", "", none},
                                           PathCase{"./a", "a", ".", none},
                                           PathCase{"a//b/./c", "c", "a/b", none},
                                           PathCase{".xml", ".xml", "", none},
                                           PathCase{"a.XML", "a.XML", "", "XML"},
                                           PathCase{"a.", "a.", "", ""},
                                           PathCase{"a.tar.gz", "a.tar.gz", "", "gz"},
                                           PathCase{"..xml", "..xml", "", "xml"}));

TEST(PathOrder, ComparesComponentByComponent) {
  // Whole-text comparison would put "b-x" first ('-' < '/').
  EXPECT_TRUE(path::compare("/a/b/y", "/a/b-x") < 0);
  EXPECT_TRUE(path::compare("/a/b/index.xml", "/a/b-x/index.xml") < 0);
  EXPECT_TRUE(path::compare("/a/b", "/a/b/c") < 0);
  EXPECT_TRUE(path::compare("/z", "a") < 0);  // the root sorts before any name
  EXPECT_TRUE(path::equal("/a//b/./c/", "/a/b/c"));
  // A leading "." counts as a component, unlike the inner one above.
  EXPECT_FALSE(path::equal("./a", "a"));
}

TEST(PathJoin, AbsoluteTailReplacesBase) {
  EXPECT_EQ(path::join("/p/spec", "src/a.c"), Path("/p/spec/src/a.c"));
  EXPECT_EQ(path::join("/p/spec/", "src/a.c"), Path("/p/spec/src/a.c"));
  EXPECT_EQ(path::join("", "schemas"), Path("schemas"));
  EXPECT_EQ(path::join("/p/spec", "/abs/a.c"), Path("/abs/a.c"));
}

TEST(PathNames, ReportNameFallsBackToUnknown) {
  EXPECT_EQ(path::name_or_unknown("/work/proj/"), "proj");
  EXPECT_EQ(path::name_or_unknown("."), "unknown");
  EXPECT_EQ(path::name_or_unknown("/"), "unknown");
  EXPECT_EQ(path::name_or_unknown("a/.."), "unknown");
  // The byte E9 alone is not valid UTF-8, so it comes out as U+FFFD, encoded EF BF BD.
  EXPECT_EQ(path::name_or_unknown(Path("/x/caf\xE9")), "caf\xEF\xBF\xBD");
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
