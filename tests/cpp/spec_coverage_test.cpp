/*
 * Checks how coverage analysis turns artifact mappings into figures: a line count and strength for
 * a mapping, covered and uncovered lines for a file, and mapped, exempt and unmapped nodes for a
 * spec. The report tests write a small spec tree to disk, run analyze_coverage on its directory
 * and compare the result. LineCount skips the disk and rates a mapping built in memory. The two
 * parameterized suites carry the boundary values, while the single tests look at precedence,
 * filtering, sorting and failures.
 */
#include "spec/coverage.hpp"

#include <gtest/gtest.h>

#include "support/spec_tree.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace {

namespace coverage = korvane_spec::coverage;
using coverage::CoverageStrength;
using coverage::CoveredRange;
using coverage::UncoveredRange;
using korvane_spec::artifact::ArtifactMapping;
using korvane_spec::artifact::ArtifactRange;
using korvane_test::index_file;
using korvane_test::spec_file;
using korvane_test::SpecTree;

// For a range {0, kMax} the formula end - start + 1 would wrap to 0, so cases with this value show
// whether the count stops at the maximum.
constexpr std::uint64_t kMax = UINT64_MAX;

// Either bound of a range may be absent; an open range such as {7, nullopt} adds 0 lines.
struct CountCase {
  std::vector<std::pair<std::optional<std::uint64_t>, std::optional<std::uint64_t>>> ranges;
  std::uint64_t lines;
  CoverageStrength strength;
};

class LineCount : public ::testing::TestWithParam<CountCase> {};

// Ranges are summed before rating: {1, 50} and {51, 101} give 50 + 51 = 101, which is Broad,
// though each range alone would be Moderate.
TEST_P(LineCount, RatesTheMapping) {
  ArtifactMapping m;
  for (const auto& [start, end] : GetParam().ranges) m.ranges.push_back({.start_line = start, .end_line = end});
  EXPECT_EQ(coverage::line_count(m), GetParam().lines);
  EXPECT_EQ(coverage::strength_of(coverage::line_count(m)), GetParam().strength);
}

// The cases sit on both sides of the two limits: 30 lines is still Precise and 31 is Moderate, 100
// is still Moderate and 101 is Broad. A reversed range such as {40, 10} counts as 1 line, not as 0
// or a wrapped difference.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineCount,
    ::testing::Values(CountCase{{{10, 39}}, 30, CoverageStrength::Precise},
                      CountCase{{{10, 40}}, 31, CoverageStrength::Moderate},
                      CountCase{{{1, 100}}, 100, CoverageStrength::Moderate},
                      CountCase{{{1, 101}}, 101, CoverageStrength::Broad},
                      CountCase{{{1, 50}, {51, 101}}, 101, CoverageStrength::Broad},
                      CountCase{{{40, 10}}, 1, CoverageStrength::Precise},
                      CountCase{{{7, std::nullopt}}, 0, CoverageStrength::Precise},
                      CountCase{{}, 0, CoverageStrength::Precise},
                      // end - start + 1 as written, also from line 0; counts saturate instead of wrapping.
                      CountCase{{{0, 5}}, 6, CoverageStrength::Precise},
                      CountCase{{{0, 30}}, 31, CoverageStrength::Moderate},
                      CountCase{{{0, 0}}, 1, CoverageStrength::Precise},
                      CountCase{{{0, kMax}}, kMax, CoverageStrength::Broad},
                      CountCase{{{1, kMax}, {1, kMax}}, kMax, CoverageStrength::Broad},
                      CountCase{{{kMax, kMax}}, 1, CoverageStrength::Precise}));

// A spec in t/spec with one index and one file of mappings, and artifacts under t/.
std::filesystem::path write_spec(SpecTree& t, const std::string& body) {
  t.write("spec/index.xml", index_file({"m.xml"}));
  t.write("spec/m.xml", spec_file(body));
  return t / "spec";
}

// Empty ranges yield an artifact without range elements, which maps the whole file. An empty node
// omits the spec-ref. The strings go into the XML unescaped, so id, path and node must not contain
// quotes or markup characters.
std::string mapping(std::string_view id, std::string_view path, std::string_view ranges = "",
                    std::string_view node = "") {
  std::string out = "<art:mapping id='" + std::string(id) + "'>";
  if (!node.empty()) out += "<art:spec-ref node='" + std::string(node) + "'/>";
  out += "<art:artifact path='" + std::string(path) + "'>" + std::string(ranges) + "</art:artifact></art:mapping>";
  return out;
}

// Writes the bounds as given, without ordering or clamping, so that reversed, zero and huge ranges
// reach the analysis unchanged.
std::string range(std::uint64_t start, std::uint64_t end) {
  return "<art:range start-line='" + std::to_string(start) + "' end-line='" + std::to_string(end) + "'/>";
}

const char* kTenLines = "1\n2\n\n4\n5\n\n7\n8\n\n10\n";  // lines 3, 6 and 9 blank

TEST(FileCoverage, WholeFileMappingCoversEveryLine) {
  SpecTree t;
  t.write("src/a.c", kTenLines);
  const auto r = coverage::analyze_coverage(write_spec(t, mapping("m", "src/a.c")), std::nullopt).value();
  ASSERT_EQ(r.file_coverages.size(), 1u);
  // Both line figures are 10, because a whole-file mapping counts the three blank lines too. The
  // range 1 to 10 comes from the file's length, since the mapping gives none.
  EXPECT_EQ(r.file_coverages[0], (coverage::FileCoverage{"src/a.c", 10, 10, 100.0, {{{"m"}, 1, 10}}, {}}));
}

TEST(FileCoverage, LineRangesOutrankWholeFileMappings) {
  SpecTree t;
  t.write("src/a.c", kTenLines);
  const auto r = coverage::analyze_coverage(
                     write_spec(t, mapping("whole", "src/a.c") + mapping("part", "src/a.c", range(2, 3))), std::nullopt)
                     .value();
  ASSERT_EQ(r.file_coverages.size(), 1u);
  const auto& f = r.file_coverages[0];
  EXPECT_EQ(f.covered_ranges, (std::vector<CoveredRange>{{{"part"}, 2, 3}}));
  EXPECT_EQ(f.covered_lines, 1u);
  EXPECT_EQ(f.uncovered_ranges, (std::vector<UncoveredRange>{{1, 1, 1}, {4, 5, 2}, {7, 8, 2}, {10, 10, 1}}));
}

// percent relates to the non-blank lines. covered_ranges holds the ranges as written but sorted,
// whereas uncovered holds runs of non-blank lines that no range reaches.
struct FileCase {
  const char* content;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  std::uint64_t covered;
  double percent;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> covered_ranges;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> uncovered;
};

class LineRanges : public ::testing::TestWithParam<FileCase> {};

TEST_P(LineRanges, MarkCountAndListRuns) {
  const FileCase& c = GetParam();
  SpecTree t;
  t.write("src/a.c", c.content);
  std::string ranges;
  // An empty list would produce a whole-file mapping, which counts blank lines as well, so each
  // case gives at least one range.
  for (const auto& [s, e] : c.ranges) ranges += range(s, e);
  const auto r = coverage::analyze_coverage(write_spec(t, mapping("m", "src/a.c", ranges)), std::nullopt).value();
  ASSERT_EQ(r.file_coverages.size(), 1u);
  const auto& f = r.file_coverages[0];
  EXPECT_EQ(f.covered_lines, c.covered);
  EXPECT_DOUBLE_EQ(f.coverage_percent, c.percent);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> covered, uncovered;
  for (const auto& cr : f.covered_ranges) covered.emplace_back(cr.start_line, cr.end_line);
  for (const auto& ur : f.uncovered_ranges) {
    uncovered.emplace_back(ur.start_line, ur.end_line);
    EXPECT_EQ(ur.line_count, ur.end_line - ur.start_line + 1);
  }
  EXPECT_EQ(covered, c.covered_ranges);
  EXPECT_EQ(uncovered, c.uncovered);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineRanges,
    ::testing::Values(
        // 10 lines with 2 blank ones; 1..5 covers 4 of the 8 non-blank lines.
        FileCase{"a\nb\n\nc\nd\ne\nf\ng\n\nh\n", {{1, 5}}, 4, 50.0, {{1, 5}}, {{6, 8}, {10, 10}}},
        FileCase{kTenLines, {{8, 20}}, 2, 100.0 * 2 / 7, {{8, 20}}, {{1, 2}, {4, 5}, {7, 7}}},
        FileCase{"a\n\nb\nc\nd\n", {{4, 4}}, 1, 25.0, {{4, 4}}, {{1, 1}, {3, 3}, {5, 5}}},
        FileCase{"\n  \n\t\n", {{1, 2}}, 0, 100.0, {{1, 2}}, {}},
        FileCase{"a\nb\nc\nd\ne\nf\ng\nh\ni\nj\n", {{5, 9}, {1, 3}, {1, 2}}, 8, 80.0, {{1, 2}, {1, 3}, {5, 9}},
                 {{4, 4}, {10, 10}}},
        // Reversed, beyond the end, from line 0 and huge: never a crash, nothing wrong marked.
        FileCase{"a\nb\nc\n", {{3, 1}, {7, 9}}, 0, 0.0, {{3, 1}, {7, 9}}, {{1, 3}}},
        FileCase{"a\nb\nc\n", {{0, 1}, {3, kMax}}, 2, 100.0 * 2 / 3, {{0, 1}, {3, kMax}}, {{2, 2}}},
        FileCase{"a\nb\nc\n", {{kMax, kMax}}, 0, 0.0, {{kMax, kMax}}, {{1, 3}}}));

// A missing file, an empty one and one that is not valid UTF-8 get no file entry, yet the call
// succeeds. The rating needs only the written range, so gone.c still gets 40 lines.
TEST(FileCoverage, UnreadableOrEmptyArtifactsKeepTheirMappingRating) {
  SpecTree t;
  t.write("src/empty.c", "");
  t.write("src/bin.c", "\xff\xfe\n");
  const auto r = coverage::analyze_coverage(write_spec(t, mapping("a", "src/gone.c", range(1, 40)) +
                                                              mapping("b", "src/empty.c") + mapping("c", "src/bin.c")),
                                            std::nullopt)
                     .value();
  EXPECT_TRUE(r.file_coverages.empty());
  ASSERT_EQ(r.artifact_coverages.size(), 3u);
  EXPECT_EQ(r.artifact_coverages[0],
            (coverage::ArtifactCoverage{"a", "src/gone.c", CoverageStrength::Moderate, 40}));
}

TEST(FileCoverage, CodePathFiltersFilesOnlyAndOrderIsByPathText) {
  SpecTree t;
  for (const char* f : {"src/b.c", "src/a.c", "src/a.c.bak", "lib/src/d.c", "doc/c.md"}) t.write(f, "x\n");
  const auto spec = write_spec(t, mapping("1", "src/b.c") + mapping("2", "src/a.c") + mapping("3", "src/a.c.bak") +
                                      mapping("4", "lib/src/d.c") + mapping("5", "doc/c.md", "", "n"));
  const auto names = [](const coverage::CoverageReport& r) {
    std::vector<std::string> out;
    for (const auto& f : r.file_coverages) out.push_back(f.file_path);
    return out;
  };
  const auto all = coverage::analyze_coverage(spec, std::nullopt).value();
  const auto empty = coverage::analyze_coverage(spec, std::string()).value();
  // The filter also matches inside a path: lib/src/d.c stays, and only doc/c.md goes.
  const auto src = coverage::analyze_coverage(spec, std::string("src/")).value();
  EXPECT_EQ(names(all), (std::vector<std::string>{"doc/c.md", "lib/src/d.c", "src/a.c", "src/a.c.bak", "src/b.c"}));
  EXPECT_EQ(names(empty), names(all));
  EXPECT_EQ(names(src), (std::vector<std::string>{"lib/src/d.c", "src/a.c", "src/a.c.bak", "src/b.c"}));
  EXPECT_EQ(src.artifact_coverages, all.artifact_coverages);
  // The one mapped node comes from mapping 5, whose file the filter removed, so node figures don't
  // depend on the filter.
  EXPECT_EQ(src.mapped_nodes, 1u);
}

TEST(FileCoverage, EachArtifactOfAMappingKeepsItsOwnRanges) {
  SpecTree t;
  t.write("src/a.c", "a1\na2\na3\n");
  t.write("src/b.c", "b1\nb2\nb3\nb4\n");
  t.write("src/c.c", "c1\n");
  const auto r = coverage::analyze_coverage(
                     write_spec(t, "<art:mapping id='m'><art:artifact path='src/a.c'>" + range(1, 1) +
                                       "</art:artifact><art:artifact path='src/b.c'>" + range(2, 4) +
                                       "</art:artifact><art:artifact path='src/c.c'/></art:mapping>"),
                     std::nullopt)
                     .value();
  ASSERT_EQ(r.file_coverages.size(), 3u);
  EXPECT_EQ(r.file_coverages[0].covered_ranges, (std::vector<CoveredRange>{{{"m"}, 1, 1}}));
  EXPECT_EQ(r.file_coverages[0].covered_lines, 1u);
  EXPECT_EQ(r.file_coverages[1].covered_ranges, (std::vector<CoveredRange>{{{"m"}, 2, 4}}));
  EXPECT_EQ(r.file_coverages[1].covered_lines, 3u);
  EXPECT_EQ(r.file_coverages[2].coverage_percent, 100.0);
  // The rating adds up the mapping's artifacts: 1 line from a.c and 3 from b.c, while c.c without
  // ranges adds 0.
  EXPECT_EQ(r.artifact_coverages[0].line_count, 4u);
}

TEST(NodeFigures, MappedExemptAndUnmapped) {
  SpecTree t;
  const auto spec = write_spec(t, R"(
    <pr:p id="a"/><pr:p id="b" xml:id="c"/><pr:p id="d"/><pr:p xml:id="a"/>
    <art:exempt node="b"/><art:exempt node="d"/><art:exempt node="ghost"/><art:exempt/>
    <art:mapping id="m1"><art:spec-ref node="a"/><art:artifact path="x"><pr:note id="inside"/></art:artifact></art:mapping>
    <art:mapping id="m2"><art:spec-ref node="d"/></art:mapping>
    <art:mapping id="m3"><art:spec-ref node="nowhere"/></art:mapping>
    <art:mapping id="m4"><art:spec-ref node=""/></art:mapping>)");
  const auto r = coverage::analyze_coverage(spec, std::nullopt).value();
  EXPECT_EQ(r.spec_name, "spec");
  // An element with both id and xml:id gives two nodes, and the repeated a counts once. The ids of
  // the mappings themselves don't count.
  EXPECT_EQ(r.total_nodes, 5u);   // a b c d inside
  // References count by the id they name, even if no element has it; an empty one is ignored. The
  // figures therefore need not add up to the total: 3 mapped, 2 exempt and 2 unmapped against 5
  // nodes.
  EXPECT_EQ(r.mapped_nodes, 3u);  // a d nowhere
  EXPECT_EQ(r.exempt_nodes, 2u);  // b ghost (d is mapped)
  EXPECT_EQ(r.unmapped_nodes, (std::vector<std::string>{"c", "inside"}));
}

TEST(NodeFigures, FileOfTwoIndexesCountsItsMappingsTwice) {
  SpecTree t;
  t.write("src/a.c", "x\ny\n");
  t.write("spec/shared.xml", spec_file(mapping("m", "../src/a.c", range(1, 1))));
  t.write("spec/one/index.xml", index_file({"../shared.xml"}));
  t.write("spec/two/index.xml", index_file({"../shared.xml"}));
  const auto r = coverage::analyze_coverage(t / "spec", std::nullopt).value();
  // Each index that lists shared.xml contributes the mapping again, while the artifact still has a
  // single file entry.
  EXPECT_EQ(r.artifact_coverages.size(), 2u);
  ASSERT_EQ(r.file_coverages.size(), 1u);
  EXPECT_EQ(r.file_coverages[0].covered_ranges, (std::vector<CoveredRange>{{{"m"}, 1, 1}, {{"m"}, 1, 1}}));
}

TEST(Coverage, SpecFileErrorsFailTheCall) {
  SpecTree t;
  t.write("index.xml", index_file({"bad.xml"}));
  t.write("bad.xml", "<a>");
  // One malformed spec file fails the whole analysis, unlike an unreadable artifact, which merely
  // gets no file entry.
  EXPECT_EQ(coverage::analyze_coverage(t.root(), std::nullopt).error().kind(), korvane_spec::ErrorKind::Xml);
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
