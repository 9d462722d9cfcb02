#include "spec/fix.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "spec/artifact.hpp"
#include "spec/assembly.hpp"
#include "spec/node_hash.hpp"
#include "support/spec_tree.hpp"

namespace {

namespace fix = korvane_spec::fix;
using fix::FixResult;
using korvane_spec::ErrorKind;
using korvane_test::index_file;
using korvane_test::spec_file;
using korvane_test::SpecTree;
using korvane_xml::hash::ContentHash;

constexpr const char* kPlaceholder = "sha256:placeholder";


std::string line_hash(std::string_view text) { return ContentHash::from_canonical(text).to_prefixed(); }

struct ReplaceCase {
  const char* name;
  std::string text;
  const char* attribute;
  const char* old_hash;
  std::optional<std::uint64_t> start_line;
  std::optional<std::uint64_t> end_line;
  std::string expected;
};

class ReplaceHash : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceHash, EditsOnlyTheChosenValue) {
  const ReplaceCase& c = GetParam();
  EXPECT_EQ(fix::replace_hash_in_mapping(c.text, "m", c.attribute, c.old_hash, "sha256:NEW", c.start_line, c.end_line),
            c.expected)
      << c.name;
}

const std::string kTwoRanges = R"(<art:mapping id="m"><art:spec-ref node-hash="sha256:placeholder"/>
<art:range start-line="10" end-line="12" hash="sha256:placeholder"/>
<art:range start-line="20" end-line="22" hash="sha256:placeholder"/></art:mapping>)";
const std::string kNoLines = R"(<x id="m"><art:range hash="sha256:placeholder"/><art:range hash="sha256:placeholder"/></art:mapping>)";

std::string replace_nth(std::string text, const std::string& from, const std::string& to, int nth) {
  std::size_t at = 0;
  for (int i = 0; i <= nth; ++i) at = text.find(from, i == 0 ? 0 : at + 1);
  return text.replace(at, from.size(), to);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceHash,
    ::testing::Values(
        ReplaceCase{"node hash", kTwoRanges, "node-hash", kPlaceholder, std::nullopt, std::nullopt,
                    replace_nth(kTwoRanges, "node-hash=\"sha256:placeholder\"", "node-hash=\"sha256:NEW\"", 0)},
        ReplaceCase{"second range by line", kTwoRanges, "hash", kPlaceholder, 20, 22,
                    replace_nth(kTwoRanges, " hash=\"sha256:placeholder\"", " hash=\"sha256:NEW\"", 1)},
        ReplaceCase{"first range, never the node hash", kTwoRanges, "hash", kPlaceholder, 10, 12,
                    replace_nth(kTwoRanges, " hash=\"sha256:placeholder\"", " hash=\"sha256:NEW\"", 0)},
        ReplaceCase{"first occurrence without lines", kNoLines, "hash", kPlaceholder, std::nullopt, std::nullopt,
                    replace_nth(kNoLines, "sha256:placeholder", "sha256:NEW", 0)},
        ReplaceCase{"start line alone uses the first occurrence", kTwoRanges, "hash", kPlaceholder, 20, std::nullopt,
                    replace_nth(kTwoRanges, " hash=\"sha256:placeholder\"", " hash=\"sha256:NEW\"", 0)},
        ReplaceCase{"unknown start line", kTwoRanges, "hash", kPlaceholder, 30, 31, kTwoRanges},
        ReplaceCase{"old value absent", kTwoRanges, "hash", "sha256:other", std::nullopt, std::nullopt, kTwoRanges},
        ReplaceCase{"single-quoted id", "<art:mapping id='m' hash=\"sha256:placeholder\"/></art:mapping>", "hash",
                    kPlaceholder, std::nullopt, std::nullopt,
                    "<art:mapping id='m' hash=\"sha256:placeholder\"/></art:mapping>"},
        ReplaceCase{"no closing tag", R"(<art:mapping id="m" hash="sha256:placeholder"/>)", "hash", kPlaceholder,
                    std::nullopt, std::nullopt, R"(<art:mapping id="m" hash="sha256:placeholder"/>)"},
        ReplaceCase{"pattern after the block", R"(<art:mapping id="m"></art:mapping><r hash="sha256:placeholder"/>)",
                    "hash", kPlaceholder, std::nullopt, std::nullopt,
                    R"(<art:mapping id="m"></art:mapping><r hash="sha256:placeholder"/>)"}));

TEST(ReplaceHash, SecondChangeAppliedToTheFirstResultTakesTheNextValue) {
  const std::string once = fix::replace_hash_in_mapping(kNoLines, "m", "hash", kPlaceholder, "sha256:A", {}, {});
  const std::string twice = fix::replace_hash_in_mapping(once, "m", "hash", kPlaceholder, "sha256:B", {}, {});
  EXPECT_EQ(twice, R"(<x id="m"><art:range hash="sha256:A"/><art:range hash="sha256:B"/></art:mapping>)");
}

class ProjectFix : public ::testing::Test {
 protected:
  void SetUp() override { t.copy_fixture("spec/project"); }
  std::filesystem::path spec() const { return t / "spec"; }
  SpecTree t;
};

TEST_F(ProjectFix, NodeHashesAreFixedInPlaceAndOnlyThere) {
  const std::string before = t.read("spec/mappings.xml");
  const auto report = fix::fix_node_hashes(spec()).value();
  const std::string intro = korvane_test::combined_node_hash(R"(<pr:section id="intro" title="Introduction")",
                                          ">\n    <pr:p>The tool reads   numbers.</pr:p>\n    \n  </pr:section>");
  const std::string detail = korvane_test::combined_node_hash(R"(<pr:section xml:id="detail")",
                                           ">\n    <pr:p id=\"detail-p\">Each number is added.</pr:p>\n  </pr:section>");
  EXPECT_EQ(report.spec_name, "spec");
  EXPECT_EQ(report.total_mappings, 3u);
  EXPECT_EQ(report.results,
            (std::vector<FixResult>{{"map-intro", kPlaceholder, intro}, {"map-detail", kPlaceholder, detail}}));
  EXPECT_EQ(report.fixed_count, 2u);
  std::string expected = replace_nth(before, "node-hash=\"sha256:placeholder\"", "node-hash=\"" + intro + "\"", 0);
  expected = replace_nth(expected, "node-hash=\"sha256:placeholder\"", "node-hash=\"" + detail + "\"", 0);
  EXPECT_EQ(t.read("spec/mappings.xml"), expected);

  struct stat first {};
  ::stat((t / "spec/mappings.xml").c_str(), &first);
  const auto again = fix::fix_node_hashes(spec()).value();
  EXPECT_EQ(again.fixed_count, 0u);
  struct stat second {};
  ::stat((t / "spec/mappings.xml").c_str(), &second);
  EXPECT_EQ(first.st_ino, second.st_ino);  // not rewritten
}

TEST_F(ProjectFix, ArtifactHashesFollowTheRangeRules) {
  const auto report = fix::fix_artifact_hashes(spec()).value();
  const std::string util = korvane_spec::artifact::hash_file(t / "src/util.c").value().to_prefixed();
  EXPECT_EQ(report.results, (std::vector<FixResult>{
                                {"map-intro", kPlaceholder, line_hash("int add(int a, int b) {\n  return a + b;")},
                                {"map-intro", kPlaceholder, line_hash("int main(void) { return add(1, 2); }")},
                                {"map-detail", kPlaceholder, util},
                            }));
  const std::string text = t.read("spec/mappings.xml");
  EXPECT_NE(text.find(R"(<art:range start-line="5" end-line="5" hash=")" +
                      line_hash("int main(void) { return add(1, 2); }") + "\" />"),
            std::string::npos);
  EXPECT_NE(text.find("<art:range start-line=\"1\" end-line=\"9\" hash=\"sha256:placeholder\"/>"), std::string::npos);
  EXPECT_EQ(fix::fix_artifact_hashes(spec()).value().fixed_count, 0u);
}

TEST_F(ProjectFix, RewriteKeepsTheModeAndLeavesNoTemporaryFile) {
  std::filesystem::permissions(t / "spec/mappings.xml", std::filesystem::perms(0640));
  ASSERT_EQ(fix::fix_node_hashes(spec()).value().fixed_count, 2u);
  EXPECT_EQ(std::filesystem::status(t / "spec/mappings.xml").permissions(), std::filesystem::perms(0640));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(t / "spec")) ++entries;
  EXPECT_EQ(entries, 3u);
}

TEST_F(ProjectFix, ArtifactThatCannotBeHashedFailsBeforeAnyWrite) {
  t.write("src/main.c", "\xff\xfe\n\n\n\n\n");
  const std::string before = t.read("spec/mappings.xml");
  EXPECT_EQ(fix::fix_artifact_hashes(spec()).error().kind(), ErrorKind::Io);
  EXPECT_EQ(t.read("spec/mappings.xml"), before);
}

TEST(FixArtifactHashes, ReplacementsNotFoundAreWarnedAndNotReported) {
  SpecTree t;
  t.write("a.c", "x\n");
  t.write("index.xml", index_file({"m.xml"}));
  const std::string body = R"(<art:mapping id='single'><art:artifact path="a.c"><art:range hash="sha256:placeholder"/></art:artifact></art:mapping>
<art:mapping id="nohash"><art:artifact path="a.c"><art:range/></art:artifact></art:mapping>)";
  t.write("m.xml", spec_file(body));
  struct stat before {};
  ::stat((t / "m.xml").c_str(), &before);
  ::testing::internal::CaptureStderr();
  const auto report = fix::fix_artifact_hashes(t.root()).value();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(report.fixed_count, 0u);
  EXPECT_TRUE(report.results.empty());
  EXPECT_NE(err.find("warning: hash of mapping \"single\""), std::string::npos) << err;
  EXPECT_NE(err.find("warning: hash of mapping \"nohash\""), std::string::npos) << err;
  struct stat after {};
  ::stat((t / "m.xml").c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST(FixArtifactHashes, EachArtifactOfAMappingIsHashedAndWrittenInItsOwnElement) {
  SpecTree t;
  t.write("a.c", "alpha\n");
  t.write("b.c", "beta\n");
  t.write("index.xml", index_file({"m.xml"}));
  t.write("m.xml", spec_file(R"(<art:mapping id="m">
<art:artifact path="a.c"><art:range start-line="1" end-line="1" hash="sha256:placeholder"/></art:artifact>
<art:artifact path="b.c"><art:range start-line="1" end-line="1" hash="sha256:placeholder"/></art:artifact>
</art:mapping>)"));
  const auto report = fix::fix_artifact_hashes(t.root()).value();
  EXPECT_EQ(report.results, (std::vector<FixResult>{{"m", kPlaceholder, line_hash("alpha")},
                                                    {"m", kPlaceholder, line_hash("beta")}}));
  const std::string text = t.read("m.xml");
  const auto a = text.find(line_hash("alpha")), b = text.find(line_hash("beta"));
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  EXPECT_LT(text.find("a.c"), a);
  EXPECT_LT(a, text.find("b.c"));
  EXPECT_LT(text.find("b.c"), b);
}

// Hash of node `id` in a combined document built from the given spec file bodies.
std::optional<std::string> hash_of(const std::vector<std::string>& bodies, const std::string& id) {
  SpecTree t;
  std::vector<std::filesystem::path> files;
  for (std::size_t i = 0; i < bodies.size(); ++i) files.push_back(t.write("f" + std::to_string(i) + ".xml", bodies[i]));
  auto combined = korvane_spec::assembly::assemble_combined(files).value();
  xmlNode* node = fix::find_node_by_id(combined.root, id);
  return node ? fix::node_hash(node) : std::nullopt;
}

TEST(NodeHash, DependsOnContentNotOnFormOrPlace) {
  const auto base = hash_of({spec_file(R"(<pr:p id="n" a="1" b='2'>text <!--c--> more</pr:p><pr:p id="o"/>)")}, "n");
  ASSERT_TRUE(base);
  EXPECT_EQ(*base, korvane_test::combined_node_hash(R"(<pr:p a="1" b="2" id="n")", ">text  more</pr:p>"));
  EXPECT_EQ(hash_of({spec_file("<pr:q/>"), spec_file(R"(<pr:p b="2" id="n" a="1">text  more</pr:p>)")}, "n"), base);
  EXPECT_EQ(hash_of({spec_file(R"(<pr:p xml:id="n" a="1" b="2">text  more</pr:p>)")}, "n"),
            korvane_test::combined_node_hash(R"(<pr:p a="1" b="2" xml:id="n")", ">text  more</pr:p>"));
  EXPECT_NE(hash_of({spec_file(R"(<pr:p id="n" a="1" b="2">text more</pr:p>)")}, "n"), base);
  EXPECT_NE(hash_of({spec_file(R"(<pr:p id="n" a="1" b="3">text  more</pr:p>)")}, "n"), base);
  // The first bearer of an identifier in document order is the one hashed.
  EXPECT_EQ(hash_of({spec_file(R"(<pr:p id="n" a="1" b="2">text  more</pr:p>)"), spec_file(R"(<pr:x xml:id="n"/>)")},
                    "n"),
            base);
  EXPECT_EQ(hash_of({spec_file("<pr:p/>")}, "n"), std::nullopt);
}

}  // namespace
