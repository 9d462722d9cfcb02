/*
 * Pins down how artifact mappings are read from spec XML and how the files they name are found,
 * cut by line and hashed. The tests write small files into a SpecTree and call the artifact
 * functions on them directly. Failures are told apart by kind: Xml for malformed markup, Io for
 * files that are missing or are not valid text.
 */
#include "spec/artifact.hpp"

#include <gtest/gtest.h>

#include "support/spec_tree.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace {

namespace artifact = korvane_spec::artifact;
using korvane_spec::ErrorKind;
using korvane_test::spec_file;
using korvane_test::SpecTree;
using korvane_xml::hash::ContentHash;

struct NumberCase {
  const char* text;
  // Empty when the text must be rejected.
  std::optional<std::uint64_t> value;
};

class NumberAttribute : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberAttribute, ParsesOnlyWholeUnsignedDecimals) {
  EXPECT_EQ(artifact::parse_number(GetParam().text), GetParam().value) << '"' << GetParam().text << '"';
}

// One leading plus and leading zeros are allowed; a minus, a second sign, spaces and trailing
// letters are not. The largest accepted value is 2^64 - 1, and the number one above it must be
// refused, not wrapped round to 0.
INSTANTIATE_TEST_SUITE_P(Cases, NumberAttribute,
                         ::testing::Values(NumberCase{"7", 7}, NumberCase{"+7", 7}, NumberCase{"007", 7},
                                           NumberCase{"18446744073709551615", UINT64_MAX},
                                           NumberCase{"-7", std::nullopt}, NumberCase{" 7", std::nullopt},
                                           NumberCase{"7 ", std::nullopt}, NumberCase{"", std::nullopt},
                                           NumberCase{"+", std::nullopt}, NumberCase{"++7", std::nullopt},
                                           NumberCase{"+-7", std::nullopt}, NumberCase{"7a", std::nullopt},
                                           NumberCase{"18446744073709551616", std::nullopt},
                                           NumberCase{"123456789012345678901", std::nullopt}));

// Lines count from 1 and both ends are included, so 2..3 means the second and third lines.
struct LineCase {
  std::uint64_t start;
  std::uint64_t end;
  const char* expected;
};

class LineRange : public ::testing::TestWithParam<LineCase> {};

// The two files differ in their line endings and in whether the last line is terminated, yet each
// case must give the same text from both: lines joined by a bare line feed, with no break at the
// end.
TEST_P(LineRange, CutsTheSameTextWhateverTheLineEndings) {
  SpecTree t;
  const auto lf = t.write("lf.txt", "a\nb\nc\n");
  const auto crlf = t.write("crlf.txt", "a\r\nb\r\nc");
  const LineCase& c = GetParam();
  EXPECT_EQ(artifact::extract_line_range(lf, c.start, c.end).value(), c.expected) << c.start << ".." << c.end;
  EXPECT_EQ(artifact::extract_line_range(crlf, c.start, c.end).value(), c.expected) << c.start << ".." << c.end;
}

INSTANTIATE_TEST_SUITE_P(Cases, LineRange,
                         ::testing::Values(LineCase{2, 3, "b\nc"}, LineCase{0, 1, "a"}, LineCase{1, 1, "a"},
                                           LineCase{2, 99, "b\nc"}, LineCase{4, 9, ""}, LineCase{3, 2, ""},
                                           LineCase{3, 1, ""}, LineCase{0, 0, ""},
                                           LineCase{1, UINT64_MAX, "a\nb\nc"}, LineCase{UINT64_MAX, UINT64_MAX, ""},
                                           LineCase{UINT64_MAX, 2, ""}));

TEST(LineRange, LoneCarriageReturnStaysAndBadInputFails) {
  SpecTree t;
  // Only a carriage return directly before the line feed belongs to the line ending, so this one
  // is kept as text.
  EXPECT_EQ(artifact::extract_line_range(t.write("cr.txt", "a\rb\n"), 1, 1).value(), "a\rb");
  // The byte 0xFF cannot occur in UTF-8, and a file that does not decode is reported like one that
  // cannot be read.
  EXPECT_EQ(artifact::extract_line_range(t.write("bin.txt", "\xff\n"), 1, 1).error().kind(), ErrorKind::Io);
  EXPECT_EQ(artifact::extract_line_range(t / "missing.txt", 1, 1).error().kind(), ErrorKind::Io);
}

TEST(HashFile, HashesTheDigestNotTheBytes) {
  SpecTree t;
  // The explicit length is needed because the data begins with a zero byte, at which a plain C
  // string would end.
  const auto a = t.write("a.bin", std::string("\x00\xff\x01", 3));
  const auto b = t.write("b.bin", std::string("\x00\xff\x01", 3));
  EXPECT_EQ(artifact::hash_file(a).value(), artifact::hash_file(b).value());
  // This is the digest of the raw bytes. hash_file must return the hash of that digest's bytes,
  // one step further, so the two values differ.
  const ContentHash once = ContentHash::from_canonical(std::string_view("\x00\xff\x01", 3));
  EXPECT_NE(artifact::hash_file(a).value(), once);
  EXPECT_EQ(artifact::hash_file(a).value(), ContentHash::from_canonical(once.bytes()));
  EXPECT_EQ(artifact::hash_file(t / "missing").error().kind(), ErrorKind::Io);
}

TEST(RangeHash, NeedsBothLineNumbersForLineText) {
  SpecTree t;
  const auto file = t.write("a.c", "one\ntwo\n");
  EXPECT_EQ(artifact::range_hash(file, {.start_line = 2, .end_line = 2}).value(),
            ContentHash::from_canonical(std::string_view("two")));
  // With one line number missing, or with byte offsets only, the range does not narrow anything
  // and the hash is that of the whole file.
  EXPECT_EQ(artifact::range_hash(file, {.start_line = 2}).value(), artifact::hash_file(file).value());
  EXPECT_EQ(artifact::range_hash(file, {.start_byte = 0, .end_byte = 3}).value(), artifact::hash_file(file).value());
}

TEST(ResolveArtifactPath, RepoRootThenBaseThenItsParents) {
  SpecTree t;
  t.write("p/src/a.c", "");
  t.write("p/spec/sub/src/b.c", "");
  t.write("repo/src/b.c", "");
  std::filesystem::create_directories(t / "p/spec/sub");
  const auto base = t / "p/spec/sub";
  // Nothing matches under p/spec/sub or p/spec, so the search climbs to p.
  EXPECT_EQ(artifact::resolve_artifact_path("src/a.c", base, std::nullopt), t / "p/src/a.c");
  EXPECT_EQ(artifact::resolve_artifact_path("src/b.c", base, std::nullopt), t / "p/spec/sub/src/b.c");
  // src/b.c exists under both the base and the repo root, and the repo root wins.
  EXPECT_EQ(artifact::resolve_artifact_path("src/b.c", base, t / "repo"), t / "repo/src/b.c");
  // When no candidate exists the result is still a path, the one directly below the base, so
  // callers must not take it as proof that the file is there.
  EXPECT_EQ(artifact::resolve_artifact_path("src/none.c", base, t / "repo"), t / "p/spec/sub/src/none.c");
  EXPECT_EQ(artifact::resolve_artifact_path((t / "p/src/a.c").string(), base, std::nullopt), t / "p/src/a.c");
}

TEST(FindRepoRoot, AcceptsAGitFileAndCanonicalises) {
  SpecTree t;
  // Here .git is a plain file, as in a linked git worktree, and it must mark a root just as a
  // directory does.
  t.write("wt/.git", "gitdir: elsewhere\n");
  std::filesystem::create_directories(t / "wt/a/b");
  std::filesystem::create_directories(t / "plain");
  // The path reduces to wt/a, from which the search goes up to wt.
  EXPECT_EQ(artifact::find_repo_root(t / "wt/a/./b/.."), t / "wt");
  EXPECT_EQ(artifact::find_repo_root(t / "missing"), std::nullopt);
}

TEST(CollectMappings, ReadsRecordsWithEveryArtifactKeptApart) {
  SpecTree t;
  // The m1 record gathers the awkward cases: repeated spec-ref and artifact elements, a range in a
  // foreign namespace, signed numbers, text broken up by a comment and a child element, and a
  // mapping inside a mapping.
  const auto file = t.write("m.xml", spec_file(R"(
    <art:mapping id="empty"/>
    <pr:section>
      <art:mapping id="m1" xml:id="ignored">
        <art:spec-ref node="n1" revision="r1" node-hash="sha256:placeholder"/>
        <art:spec-ref node="n2"/>
        <art:artifact path="src/a.c" repo="r" hash="ignored">
          <art:range start-line="1" end-line="+3" hash="sha256:x"/>
          <pr:range start-line="9"/>
        </art:artifact>
        <art:artifact path="src/b.c">
          <art:range start-line="-1" start-byte="5" end-byte="9"/>
        </art:artifact>
        <art:coverage>  <!-- c -->partial <pr:b>not this</pr:b> </art:coverage>
        <art:mapping id="inner"><art:artifact path="x"/></art:mapping>
      </art:mapping>
    </pr:section>)"));
  const auto mappings = artifact::collect_artifact_mappings({file}).value();
  ASSERT_EQ(mappings.size(), 3u);
  EXPECT_EQ(mappings[0], (artifact::ArtifactMapping{.id = "empty", .source_file = file}));
  const auto& m = mappings[1];
  EXPECT_EQ(m.id, "m1");
  // The last spec-ref replaces the earlier one as a whole: n2 has no revision or node-hash, so the
  // values given with n1 are cleared and not carried over.
  EXPECT_EQ(m.spec_node, "n2");
  EXPECT_EQ(m.spec_revision, "");
  EXPECT_EQ(m.node_hash, std::nullopt);
  // The single path and repo likewise come from the last artifact, while artifact_paths and ranges
  // collect from both.
  EXPECT_EQ(m.artifact_path, "src/b.c");
  EXPECT_EQ(m.artifact_repo, "");
  // Only the element's own text counts, with the space around it trimmed.
  EXPECT_EQ(m.coverage, "partial");
  EXPECT_EQ(m.artifact_paths, (std::vector<std::string>{"src/a.c", "src/b.c"}));
  // The pr:range is skipped for its namespace. "+3" reads as 3, while "-1" is refused and leaves
  // start_line unset without losing the byte offsets beside it.
  EXPECT_EQ(m.ranges, (std::vector<artifact::ArtifactRange>{
                          {.start_line = 1, .end_line = 3, .hash = "sha256:x", .artifact_path = "src/a.c"},
                          {.start_byte = 5, .end_byte = 9, .artifact_path = "src/b.c"},
                      }));
  // A nested mapping becomes a record of its own after its parent, and its path x does not appear
  // among m1's paths.
  EXPECT_EQ(mappings[2].id, "inner");
  EXPECT_EQ(mappings[2].source_file, file);
}

TEST(CollectMappings, FirstBadFileFailsTheCall) {
  SpecTree t;
  const auto good = t.write("good.xml", spec_file("<art:mapping id='a'/>"));
  const auto bad = t.write("bad.xml", "<a>");
  EXPECT_EQ(artifact::collect_artifact_mappings({good, bad}).error().kind(), ErrorKind::Xml);
  EXPECT_EQ(artifact::collect_artifact_mappings({good, t / "gone.xml"}).error().kind(), ErrorKind::Io);
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
