/*
 * Builds small spec trees on disk, validates them and compares the messages in order. Problems in
 * the content arrive as entries in the result's error list while the call itself succeeds, which
 * is why the tests take value() directly. Files are reached through index files, and both
 * identifiers and relations are judged within one index. The result also carries a name and a file
 * count, checked to show which files were taken in.
 */
#include "spec/validate.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/spec_tree.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace {

using korvane_spec::validate::validate_spec;
using korvane_spec::validate::ValidationError;
using korvane_test::index_file;
using korvane_test::spec_file;
using korvane_test::SpecTree;

// Keeps the order of the errors, so comparing with a list also fixes the order in which problems
// are reported.
std::vector<std::string> messages(const korvane_spec::validate::ValidationResult& r) {
  std::vector<std::string> out;
  for (const ValidationError& e : r.errors) out.push_back(e.message);
  return out;
}

TEST(ValidateSpec, WithoutIndexIsNamedAfterThePath) {
  SpecTree t;
  t.write("loose.xml", spec_file("<pr:p id='a'/>"));
  const auto r = validate_spec(t.root()).value();
  EXPECT_EQ(r.spec_name, t.root().string());
  // loose.xml is in the tree but no index registers it, so it is not counted.
  EXPECT_EQ(r.file_count, 0u);
  EXPECT_EQ(messages(r), std::vector<std::string>{"no index files found"});
  EXPECT_FALSE(r.is_valid());
}

TEST(ValidateSpec, DuplicatesNameTheFirstFileAndIncludeIdAgainstXmlId) {
  SpecTree t;
  t.write("proj/index.xml", index_file({"f1.xml", "f2.xml", "f3.xml"}));
  // The second element carries b both as id and as xml:id. The two share one set of names, so this
  // one element is a duplicate of itself and f1 appears twice in the message.
  t.write("proj/f1.xml", spec_file("<pr:p id='a'/><pr:p id='b' xml:id='b'/>"));
  t.write("proj/f2.xml", spec_file("<pr:p id='a'/>"));
  t.write("proj/f3.xml", spec_file("<pr:p xml:id='a'/>"));
  const auto r = validate_spec(t / "proj").value();
  // Messages hold full paths below the temporary root, so the expected texts are put together at
  // run time.
  const std::string f1 = (t / "proj/f1.xml").string(), f2 = (t / "proj/f2.xml").string(),
                    f3 = (t / "proj/f3.xml").string();
  EXPECT_EQ(r.spec_name, "proj");
  // The index counts as a file too: one index and three spec files.
  EXPECT_EQ(r.file_count, 4u);
  // Each repeat is reported against the first holder: f3 is paired with f1, not with f2.
  EXPECT_EQ(messages(r), (std::vector<std::string>{
                             "duplicate id \"b\" (first in " + f1 + ", also in " + f1 + ")",
                             "duplicate id \"a\" (first in " + f1 + ", also in " + f2 + ")",
                             "duplicate id \"a\" (first in " + f1 + ", also in " + f3 + ")",
                         }));
}

struct RelationCase {
  const char* attributes;
  std::vector<std::string> expected;
};

class RelationRefs : public ::testing::TestWithParam<RelationCase> {};

TEST_P(RelationRefs, ReportsMissingEnds) {
  SpecTree t;
  t.write("index.xml", index_file({"s.xml"}));
  // The relation stands before the element it names, so identifiers have to be gathered before
  // relations are checked.
  t.write("s.xml", spec_file("<rel:relation " + std::string(GetParam().attributes) + "/><pr:p id='a'/>"));
  EXPECT_EQ(messages(validate_spec(t.root()).value()), GetParam().expected) << GetParam().attributes;
}

// The tree holds just the id a. "type-depends-on" passes without being an id, while "types" does
// not. A to-spec attribute, even an empty one, turns off the check of both ends. A missing from is
// not reported, but an empty one is.
INSTANTIATE_TEST_SUITE_P(
    Cases, RelationRefs,
    ::testing::Values(RelationCase{"from='a' to='a'", {}},
                      RelationCase{"from='a' to='type-depends-on'", {}},
                      RelationCase{"from='a' to='types'", {"relation to=\"types\" references nonexistent id"}},
                      RelationCase{"from='x' to='y' to-spec='other'", {}},
                      RelationCase{"from='x' to='y' to-spec=''", {}},
                      RelationCase{"from='x' to='y'",
                                   {"relation from=\"x\" references nonexistent id",
                                    "relation to=\"y\" references nonexistent id"}},
                      RelationCase{"to='y'", {"relation to=\"y\" references nonexistent id"}},
                      RelationCase{"from='' to='a'", {"relation from=\"\" references nonexistent id"}}));

TEST(ValidateSpec, BrokenFileIsReportedAndTheOthersStillChecked) {
  SpecTree t;
  t.write("index.xml", index_file({"bad.xml", "a.xml", "b.xml"}));
  // The unclosed element makes the file unreadable, so its id "hidden" is unknown and the relation
  // in a.xml that points to it is reported as well.
  t.write("bad.xml", spec_file("<pr:p id='hidden'>"));
  t.write("a.xml", spec_file("<pr:p id='a'/><rel:relation from='a' to='hidden'/>"));
  t.write("b.xml", spec_file("<pr:p id='a'/>"));
  const auto r = validate_spec(t.root()).value();
  const auto m = messages(r);
  ASSERT_EQ(m.size(), 3u);
  EXPECT_TRUE(m[0].starts_with((t / "bad.xml").string() + ": line ")) << m[0];
  EXPECT_TRUE(m[1].starts_with("duplicate id \"a\"")) << m[1];
  EXPECT_EQ(m[2], "relation to=\"hidden\" references nonexistent id");
  // The broken file still counts: the index and three registered files.
  EXPECT_EQ(r.file_count, 4u);
}

TEST(ValidateSpec, EntriesNamingNoRegularFileAreReported) {
  SpecTree t;
  t.write("index.xml", index_file({"dir.xml", "gone.xml", "fifo.xml", "ok.xml"}));
  t.write("ok.xml", spec_file("<pr:p id='a'/>"));
  std::filesystem::create_directory(t / "dir.xml");
  // Opening a FIFO for reading blocks until a writer comes, so an entry's type has to be checked
  // before it is opened; otherwise this test would hang.
  ASSERT_EQ(::mkfifo((t / "fifo.xml").c_str(), 0600), 0);
  ::testing::internal::CaptureStderr();
  // Passes the index file itself, where other tests pass a directory.
  const auto r = validate_spec(t / "index.xml").value();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "validate reports, it doesn't warn";
  const std::string index = (t / "index.xml").string();
  EXPECT_EQ(messages(r), (std::vector<std::string>{
                             index + ": registered file \"dir.xml\" is missing or not a regular file",
                             index + ": registered file \"gone.xml\" is missing or not a regular file",
                             index + ": registered file \"fifo.xml\" is missing or not a regular file",
                         }));
  // Only the index and ok.xml count. An entry that is no regular file is left out, unlike one that
  // fails to parse.
  EXPECT_EQ(r.file_count, 2u);
}

// The id "shared" in both trees is no duplicate, and "only-two", defined under the second index,
// does not satisfy a relation under the first. The file count, however, adds up both indexes.
TEST(ValidateSpec, IndexesAreCheckedSeparately) {
  SpecTree t;
  t.write("one/index.xml", index_file({"s.xml"}));
  t.write("one/s.xml", spec_file("<pr:p id='shared'/><rel:relation from='shared' to='only-two'/>"));
  t.write("two/index.xml", index_file({"s.xml"}));
  t.write("two/s.xml", spec_file("<pr:p id='shared'/><pr:p id='only-two'/>"));
  const auto r = validate_spec(t.root()).value();
  EXPECT_EQ(r.spec_name, "two");
  EXPECT_EQ(r.file_count, 4u);
  EXPECT_EQ(messages(r), std::vector<std::string>{"relation to=\"only-two\" references nonexistent id"});
}

TEST(ValidateSpec, CleanSpecIsValid) {
  SpecTree t;
  t.write("index.xml", index_file({"s.xml"}));
  // The body is empty: a spec needs neither identifiers nor relations to be valid.
  t.write("s.xml", spec_file("", R"(spec:index="index.xml")"));
  EXPECT_TRUE(validate_spec(t.root()).value().is_valid());
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
