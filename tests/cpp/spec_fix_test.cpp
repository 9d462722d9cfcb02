/*
 * Runs the hash fixers of korvane_spec::fix over small inputs and checks both what they report and
 * what they leave in the files. The first tests pass text straight to replace_hash_in_mapping;
 * many later ones write a spec tree, call fix_node_hashes and fix_artifact_hashes on its root and
 * read the mapping file back. Expected files are made by putting the expected hash into the
 * original text, so a change to any other byte fails as well. Several tests run the fixers twice,
 * because a second run over a settled file must change nothing.
 */
#include "spec/fix.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <iterator>

#include "spec/artifact.hpp"
#include "spec/assembly.hpp"
#include "spec/drift.hpp"
#include "spec/node_hash.hpp"
#include "support/spec_tree.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace {

namespace fix = korvane_spec::fix;
using fix::FixResult;
using korvane_spec::ErrorKind;
using korvane_test::index_file;
using korvane_test::spec_file;
using korvane_test::SpecTree;
using korvane_xml::hash::ContentHash;

// Serves both as the value written into the test files and as the old hash expected in each
// FixResult, so the two have to stay the same text.
constexpr const char* kPlaceholder = "sha256:placeholder";


std::string line_hash(std::string_view text) { return ContentHash::from_canonical(text).to_prefixed(); }

// One call of replace_hash_in_mapping on the mapping with id "m". A case in which nothing may be
// replaced has an `expected` equal to its `text`.
struct ReplaceCase {
  const char* name;
  std::string text;
  const char* attribute;
  const char* old_hash;
  std::optional<std::uint64_t> start_line;
  std::optional<std::uint64_t> end_line;
  std::string expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in place of
// the raw bytes of the struct. It must be in the same namespace as ReplaceCase.
void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.name; }

class ReplaceHash : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceHash, EditsOnlyTheChosenValue) {
  const ReplaceCase& c = GetParam();
  EXPECT_EQ(fix::replace_hash_in_mapping(c.text, "m", c.attribute, c.old_hash, "sha256:NEW", c.start_line, c.end_line),
            c.expected)
      << c.name;
}

// Declares the art: prefix on a root element around the body. The one case written without it uses
// an undeclared prefix and expects its text back unchanged.
std::string in_root(std::string_view body) { return "<r xmlns:art='urn:korvane:artifact'>" + std::string(body) + "</r>"; }

// The node hash and both range hashes hold the same old value, so only the attribute name and the
// line numbers can tell the three places apart.
const std::string kTwoRanges = in_root(R"(<art:mapping id="m"><art:spec-ref node-hash="sha256:placeholder"/>
<art:artifact><art:range start-line="10" end-line="12" hash="sha256:placeholder"/>
<art:range start-line="20" end-line="22" hash="sha256:placeholder"/></art:artifact></art:mapping>)");
// Two ranges that are alike to the last byte, so that order alone decides which one is changed.
const std::string kNoLines = in_root(
    R"(<art:mapping id="m"><art:artifact><art:range hash="sha256:placeholder"/><art:range hash="sha256:placeholder"/></art:artifact></art:mapping>)");

// `nth` counts from 0, and each further search starts one character after the last hit. `from` has
// to occur more than `nth` times: when the last search finds nothing, std::string::replace throws
// std::out_of_range.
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
        ReplaceCase{"first holder without lines", kNoLines, "hash", kPlaceholder, std::nullopt, std::nullopt,
                    replace_nth(kNoLines, "sha256:placeholder", "sha256:NEW", 0)},
        ReplaceCase{"start line alone takes the first holder", kTwoRanges, "hash", kPlaceholder, 20, std::nullopt,
                    replace_nth(kTwoRanges, " hash=\"sha256:placeholder\"", " hash=\"sha256:NEW\"", 0)},
        ReplaceCase{"unknown lines", kTwoRanges, "hash", kPlaceholder, 30, 31, kTwoRanges},
        ReplaceCase{"old value absent", kTwoRanges, "hash", "sha256:other", std::nullopt, std::nullopt, kTwoRanges},
        ReplaceCase{"single quotes, white space and numbers written otherwise",
                    in_root("<art:mapping\n id='m'><art:artifact><art:range\tstart-line='+20' end-line=\"022\"\n"
                            " hash='sha256:placeholder'></art:range></art:artifact></art:mapping>"),
                    "hash", kPlaceholder, 20, 22,
                    in_root("<art:mapping\n id='m'><art:artifact><art:range\tstart-line='+20' end-line=\"022\"\n"
                            " hash='sha256:NEW'></art:range></art:artifact></art:mapping>")},
        ReplaceCase{"the id in a comment is not the mapping",
                    in_root("<!-- id=\"m\" --><art:mapping id='o'><art:spec-ref node-hash='sha256:placeholder'/>"
                            "</art:mapping>"),
                    "node-hash", kPlaceholder, std::nullopt, std::nullopt,
                    in_root("<!-- id=\"m\" --><art:mapping id='o'><art:spec-ref node-hash='sha256:placeholder'/>"
                            "</art:mapping>")},
        ReplaceCase{"a value outside the mapping",
                    in_root(R"(<art:mapping id="m"></art:mapping><art:range hash="sha256:placeholder"/>)"), "hash",
                    kPlaceholder, std::nullopt, std::nullopt,
                    in_root(R"(<art:mapping id="m"></art:mapping><art:range hash="sha256:placeholder"/>)")},
        ReplaceCase{"text that doesn't scan", R"(<art:mapping id="m" hash="sha256:placeholder"/>)", "hash",
                    kPlaceholder, std::nullopt, std::nullopt, R"(<art:mapping id="m" hash="sha256:placeholder"/>)"}));

// The first call uses up the first of two equal values, so the same arguments then reach the
// second range: A lands in the first and B in the second. The instantiated cases run under the
// suite name Cases/ReplaceHash, so this plain test doesn't clash with them.
TEST(ReplaceHash, SecondChangeAppliedToTheFirstResultTakesTheNextValue) {
  const std::string once = fix::replace_hash_in_mapping(kNoLines, "m", "hash", kPlaceholder, "sha256:A", {}, {});
  const std::string twice = fix::replace_hash_in_mapping(once, "m", "hash", kPlaceholder, "sha256:B", {}, {});
  EXPECT_EQ(twice, in_root(R"(<art:mapping id="m"><art:artifact><art:range hash="sha256:A"/><art:range hash="sha256:B"/></art:artifact></art:mapping>)"));
}

// GoogleTest builds a new fixture object for each test, so each one starts from its own copy of
// the project and may overwrite files freely.
class ProjectFix : public ::testing::Test {
 protected:
  void SetUp() override { t.copy_fixture("spec/project"); }
  std::filesystem::path spec() const { return t / "spec"; }
  SpecTree t;
};

TEST_F(ProjectFix, NodeHashesAreFixedInPlaceAndOnlyThere) {
  const std::string before = t.read("spec/mappings.xml");
  const auto report = fix::fix_node_hashes(spec()).value();
  // The start tag is passed without its closing ">", which begins the second argument. The run of
  // spaces in "reads   numbers" and the blank line stay in the expected text, since white space
  // counts towards the hash.
  const std::string intro = korvane_test::combined_node_hash(R"(<pr:section id="intro" title="Introduction")",
                                          ">\n    <pr:p>The tool reads   numbers.</pr:p>\n    \n  </pr:section>");
  const std::string detail = korvane_test::combined_node_hash(R"(<pr:section xml:id="detail")",
                                           ">\n    <pr:p id=\"detail-p\">Each number is added.</pr:p>\n  </pr:section>");
  EXPECT_EQ(report.spec_name, "spec");
  // Three mappings are counted but only two results follow: the total includes a mapping that
  // needed no fix.
  EXPECT_EQ(report.total_mappings, 3u);
  EXPECT_EQ(report.results,
            (std::vector<FixResult>{{"map-intro", kPlaceholder, intro}, {"map-detail", kPlaceholder, detail}}));
  EXPECT_EQ(report.fixed_count, 2u);
  // Both replacements ask for occurrence 0. The first one removes the intro placeholder, which
  // makes the detail placeholder the first one left for the next line.
  std::string expected = replace_nth(before, "node-hash=\"sha256:placeholder\"", "node-hash=\"" + intro + "\"", 0);
  expected = replace_nth(expected, "node-hash=\"sha256:placeholder\"", "node-hash=\"" + detail + "\"", 0);
  EXPECT_EQ(t.read("spec/mappings.xml"), expected);

  // A file put in place by renaming a new one over it would carry another inode number. Equal
  // numbers before and after the second run show that no such replacement took place, which
  // comparing the text alone could not.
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
  // The range of map-detail is expected to carry the hash of the whole file, taken here from
  // hash_file rather than from a list of lines.
  const std::string util = korvane_spec::artifact::hash_file(t / "src/util.c").value().to_prefixed();
  // Results come in a fixed order and name a mapping once for each range fixed, so map-intro
  // appears twice. The first text is two lines joined by "\n" without a final one.
  EXPECT_EQ(report.results, (std::vector<FixResult>{
                                {"map-intro", kPlaceholder, line_hash("int add(int a, int b) {\n  return a + b;")},
                                {"map-intro", kPlaceholder, line_hash("int main(void) { return add(1, 2); }")},
                                {"map-detail", kPlaceholder, util},
                            }));
  const std::string text = t.read("spec/mappings.xml");
  // Searches for the complete tag, including the space before "/>", so the author's layout around
  // the new value is checked as well.
  EXPECT_NE(text.find(R"(<art:range start-line="5" end-line="5" hash=")" +
                      line_hash("int main(void) { return add(1, 2); }") + "\" />"),
            std::string::npos);
  // This range keeps its placeholder and has no entry among the three results. The second run on
  // the next line still reports no fixes, so the remaining placeholder doesn't count as one.
  EXPECT_NE(text.find("<art:range start-line=\"1\" end-line=\"9\" hash=\"sha256:placeholder\"/>"), std::string::npos);
  EXPECT_EQ(fix::fix_artifact_hashes(spec()).value().fixed_count, 0u);
}

TEST_F(ProjectFix, RewriteKeepsTheModeAndLeavesNoTemporaryFile) {
  // A mode of 0640 is set explicitly so that a rewritten file which merely took default
  // permissions would probably differ from it.
  std::filesystem::permissions(t / "spec/mappings.xml", std::filesystem::perms(0640));
  // Asserts that a rewrite really happened; without it the checks of mode and directory would hold
  // for an untouched file too.
  ASSERT_EQ(fix::fix_node_hashes(spec()).value().fixed_count, 2u);
  EXPECT_EQ(std::filesystem::status(t / "spec/mappings.xml").permissions(), std::filesystem::perms(0640));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(t / "spec")) ++entries;
  // The spec directory holds three entries, so a temporary file left beside mappings.xml would
  // make a fourth.
  EXPECT_EQ(entries, 3u);
}

TEST_F(ProjectFix, ArtifactThatCannotBeHashedFailsBeforeAnyWrite) {
  // The bytes FF FE can't occur in UTF-8 text. They turn an artifact that the mappings refer to
  // into one that can't be hashed as text.
  t.write("src/main.c", "\xff\xfe\n\n\n\n\n");
  const std::string before = t.read("spec/mappings.xml");
  EXPECT_EQ(fix::fix_artifact_hashes(spec()).error().kind(), ErrorKind::Io);
  // The whole call fails, and mappings.xml must be as it was: hashes already worked out for other
  // ranges may not be written before the error is known.
  EXPECT_EQ(t.read("spec/mappings.xml"), before);
}

TEST(FixArtifactHashes, RangesWithoutHashAreWarnedAndNotReported) {
  SpecTree t;
  t.write("a.c", "x\n");
  t.write("index.xml", index_file({"m.xml"}));
  // The range has neither lines nor a hash attribute. The fixer changes existing values and
  // doesn't add the attribute, so a warning is the only result.
  t.write("m.xml", spec_file(R"(<art:mapping id="nohash"><art:artifact path="a.c"><art:range/></art:artifact></art:mapping>)"));
  struct stat before {};
  ::stat((t / "m.xml").c_str(), &before);
  ::testing::internal::CaptureStderr();
  const auto report = fix::fix_artifact_hashes(t.root()).value();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(report.fixed_count, 0u);
  EXPECT_TRUE(report.results.empty());
  // Compares the whole of standard error, so a second or differently worded warning fails too.
  EXPECT_EQ(err, "warning: hash of mapping \"nohash\" in " + (t / "m.xml").string() +
                     " not replaced: the range has no hash attribute\n");
  struct stat after {};
  ::stat((t / "m.xml").c_str(), &after);
  // Same inode as before: with nothing to replace, no new file was put in place of m.xml.
  EXPECT_EQ(before.st_ino, after.st_ino);
}

// Spec files whose values the fixer must find: "{P}" marks each value that
// must become a hash; every other byte, decoys in comments, CDATA sections and
// processing instructions included, must stay. src/a.c has twelve lines,
// src/b.c two; the nodes n1 and n2 exist.
struct FixedFileCase {
  const char* name;
  // The full content of m.xml, root element included, not only the mapping under test.
  std::string body;
};

void PrintTo(const FixedFileCase& c, std::ostream* os) { *os << c.name; }

class FixedFiles : public ::testing::TestWithParam<FixedFileCase> {};

// Marks a slot in the case text. The test writes kPlaceholder there, while decoys spell out
// sha256:placeholder themselves and so remain part of the fixed pieces.
constexpr std::string_view kSlot = "{P}";

// Cuts the text at each slot and drops the markers, so n slots give n + 1 pieces: "a{P}b" becomes
// "a" and "b". Text without a slot gives one piece, and a slot at either end gives an empty piece
// there.
std::vector<std::string> pieces(std::string_view text) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (std::size_t at = text.find(kSlot); at != std::string_view::npos; at = text.find(kSlot, from)) {
    out.emplace_back(text.substr(from, at - from));
    from = at + kSlot.size();
  }
  out.emplace_back(text.substr(from));
  return out;
}

// True when `text` is the pieces with a prefixed hash between each two.
::testing::AssertionResult hashes_only_in_slots(std::string_view text, const std::vector<std::string>& parts) {
  const auto is_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (!text.starts_with(parts[i]))
      return ::testing::AssertionFailure() << "piece " << i << " changed; text from there:\n" << text;
    text.remove_prefix(parts[i].size());
    if (i + 1 == parts.size()) break;
    // A prefixed hash is 7 characters plus 64 lowercase hex digits, 71 in all. The size has to be
    // tested before all_of, which would otherwise step past the end of a short text.
    if (!text.starts_with("sha256:") || text.size() < 71 || !std::all_of(text.begin() + 7, text.begin() + 71, is_hex))
      return ::testing::AssertionFailure() << "slot " << i << " holds no hash: " << text.substr(0, 80);
    text.remove_prefix(71);
  }
  // The << binds more tightly than the conditional, so the message is attached to the failure
  // only.
  return text.empty() ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "trailing: " << text;
}

// Every stored hash of every mapping in `files` equals its current value.
void expect_current(const std::vector<std::filesystem::path>& files, const std::filesystem::path& base) {
  // The nodes are looked up in the combined document of all files, since a mapping may name a node
  // in another file. The mappings themselves are collected from the same file list.
  const auto combined = korvane_spec::assembly::assemble_combined(files).value();
  const fix::NodeIndex index(combined.root);
  const auto mappings = korvane_spec::artifact::collect_artifact_mappings(files).value();
  for (const auto& m : mappings) {
    if (m.node_hash) {
      // A mapping for which no current hash can be found is passed over, as there is nothing to
      // compare its stored value with.
      if (const auto current = fix::current_node_hash(index, m)) {
        EXPECT_EQ(*m.node_hash, *current) << m.id;
      }
    }
    for (const auto& r : m.ranges) {
      const auto file = korvane_spec::artifact::resolve_artifact_path(r.artifact_path, base, std::nullopt);
      // Has to come before range_hash, whose result is unwrapped without a check: a range without
      // a stored hash or with an absent file ends here.
      if (!r.hash || !std::filesystem::exists(file)) continue;
      EXPECT_EQ(*r.hash, korvane_spec::artifact::range_hash(file, r).value().to_prefixed()) << m.id;
    }
  }
}

TEST_P(FixedFiles, OnlyTheMeantValuesChange) {
  SpecTree t;
  std::string lines;
  for (int i = 1; i <= 12; ++i) lines += "line " + std::to_string(i) + "\n";
  t.write("src/a.c", lines);
  t.write("src/b.c", "bee\nbee 2\n");
  t.write("index.xml", index_file({"m.xml"}));
  const auto parts = pieces(GetParam().body);
  std::string text = parts[0];
  // Parts and slots alternate, so one placeholder goes in front of each part but the first.
  for (std::size_t i = 1; i < parts.size(); ++i) text += std::string(kPlaceholder) + parts[i];
  t.write("m.xml", text);
  ::testing::internal::CaptureStderr();
  const auto nodes = fix::fix_node_hashes(t.root());
  const auto ranges = fix::fix_artifact_hashes(t.root());
  // No warning is allowed either: a decoy that was taken for a mapping and then could not be fixed
  // would show here even if the file stayed right.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << GetParam().name;
  ASSERT_TRUE(nodes && ranges) << GetParam().name;
  // One slot lies between each two parts, so parts.size() - 1 is the number of values to fix. Node
  // and range fixes are added up because a case may mix both.
  EXPECT_EQ(nodes->fixed_count + ranges->fixed_count, parts.size() - 1) << GetParam().name;
  const std::string fixed = t.read("m.xml");
  EXPECT_TRUE(hashes_only_in_slots(fixed, parts)) << GetParam().name;
  // The slot check accepts any well-formed hash. This one works out the current hashes again and
  // so catches a correct hash written into the wrong slot.
  expect_current({t / "m.xml"}, t.root());
}

// Puts the nodes n1 and n2 in front of the body, so the cases can name them in spec references
// without declaring them.
std::string with_nodes(std::string_view body, std::string_view declarations = "") {
  return spec_file(R"(<pr:p id="n1">one</pr:p><pr:p id="n2">two</pr:p>)" + std::string(body), declarations);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FixedFiles,
    ::testing::Values(
        FixedFileCase{"a commented-out artifact before the real ones", with_nodes(R"(<art:mapping id="m">
  <!-- <art:artifact path="src/b.c"><art:range start-line="1" end-line="1" hash="sha256:placeholder"/></art:artifact> -->
  <art:artifact path="src/a.c"><art:range start-line="1" end-line="1" hash="{P}"/></art:artifact>
  <art:artifact path="src/b.c"><art:range start-line="1" end-line="1" hash="{P}"/></art:artifact>
</art:mapping>)")},
        FixedFileCase{"a comment mentioning another mapping's id", with_nodes(R"(<!-- see id="m1" below -->
<art:mapping id="m0"><art:spec-ref node="n1" node-hash="{P}"/></art:mapping>
<art:mapping id="m1"><art:spec-ref node="n2" node-hash="{P}"/></art:mapping>)")},
        FixedFileCase{"a nested mapping before the outer spec reference", with_nodes(R"(<art:mapping id="outer">
  <art:mapping id="inner"><art:spec-ref node="n2" node-hash="{P}"/></art:mapping>
  <art:spec-ref node="n1" node-hash="{P}"/>
</art:mapping>)")},
        FixedFileCase{"ranges with end tags", with_nodes(R"(<art:mapping id="m"><art:artifact path="src/a.c">
  <art:range start-line="1" end-line="2" hash="{P}"></art:range>
  <art:range start-line="3" end-line="4" hash="{P}"></art:range>
</art:artifact></art:mapping>)")},
        FixedFileCase{"white space, quotes and numbers as authors write them",
                      with_nodes("<art:mapping\tid='m'><art:spec-ref\n  node='n1'\n  node-hash='{P}'/>"
                                 "<art:artifact path='src/a.c'>"
                                 "<art:range\tstart-line=\"07\" end-line=\"8\"\r\n hash=\"{P}\"/>"
                                 "<art:range start-line='+7' end-line='9' hash = '{P}' />"
                                 "<art:range start-line='7' end-line='10' hash='{P}'/>"
                                 "<art:range start-line='7' end-line='10' hash='{P}'/>"
                                 "</art:artifact></art:mapping>")},
        FixedFileCase{"any prefix and the default namespace",
                      with_nodes(R"(<a:mapping xmlns:a="urn:korvane:artifact" id="m0"><a:spec-ref node="n1" node-hash="{P}"/></a:mapping>
<mapping xmlns="urn:korvane:artifact" id="m1"><spec-ref node="n2" node-hash="{P}"/><artifact path="src/b.c"><range hash="{P}"/></artifact></mapping>
<other:mapping xmlns:other="urn:other" id="m2"><art:spec-ref node="n1" node-hash="sha256:placeholder"/></other:mapping>)")},
        FixedFileCase{"decoys in CDATA sections, processing instructions and the document type",
                      "<?xml version=\"1.0\"?>\n<!DOCTYPE spec:korvane [\n  <!ENTITY x \"<art:mapping id='m'> > ]\">\n"
                      "  <!-- ]> <art:mapping id=\"m\"> -->\n]>\n" +
                          with_nodes(R"(<pr:p><![CDATA[<art:mapping id="m"><art:spec-ref node-hash="sha256:placeholder"/>]]></pr:p>
<?note <art:mapping id="m"><art:spec-ref node-hash="sha256:placeholder"/> ?>
<art:mapping id="m"><art:spec-ref node="n1" node-hash="{P}"/></art:mapping>)")},
        FixedFileCase{"line ends written as CR LF",
                      with_nodes("\r\n<art:mapping id=\"m\">\r\n  <art:spec-ref node=\"n1\"\r\n node-hash=\"{P}\"/>\r\n"
                                 "</art:mapping>\r\n")},
        FixedFileCase{"values written with references", with_nodes(R"(<art:mapping id="m&#49;&amp;">
  <art:artifact path="src/a.c"><art:range start-line="&#49;" end-line="2" hash="{P}"/></art:artifact>
  <art:spec-ref node="n&#x32;" node-hash="{P}"/></art:mapping>)")}));

TEST(FixNodeHashes, AValueWrittenThroughAnEntityIsWarnedAndTheFileKept) {
  SpecTree t;
  t.write("index.xml", index_file({"m.xml"}));
  // The parser expands &ph; to the placeholder, while the attribute in the text reads "&ph;". The
  // old value is spelled out only in the entity declaration, which isn't part of the mapping and
  // must not be edited.
  const std::string text = "<!DOCTYPE spec:korvane [ <!ENTITY ph \"sha256:placeholder\"> ]>\n" +
                           spec_file(R"(<pr:p id="n">x</pr:p><art:mapping id="m"><art:spec-ref node="n" node-hash="&ph;"/></art:mapping>)");
  t.write("m.xml", text);
  ::testing::internal::CaptureStderr();
  const auto report = fix::fix_node_hashes(t.root()).value();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "warning: node-hash of mapping \"m\" in " + (t / "m.xml").string() +
                " not replaced: \"sha256:placeholder\" not found as written\n");
  EXPECT_EQ(report.fixed_count, 0u);
  // The file must match byte for byte, entity declaration included.
  EXPECT_EQ(t.read("m.xml"), text);
}

TEST(FixNodeHashes, AFileRegisteredTwiceIsFixedOnce) {
  SpecTree t;
  t.write("index.xml", index_file({"m.xml", "m.xml"}));
  t.write("m.xml", spec_file(R"(<pr:p id="n">x</pr:p><art:mapping id="m"><art:spec-ref node="n" node-hash="sha256:placeholder"/></art:mapping>)"));
  ::testing::internal::CaptureStderr();
  const auto report = fix::fix_node_hashes(t.root()).value();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // The mapping is counted once for each registration, giving 2, but its value is replaced once.
  // The second pass over the same file must neither report a fix nor warn that the old value is
  // gone.
  EXPECT_EQ(report.total_mappings, 2u);
  EXPECT_EQ(report.fixed_count, 1u);
}

TEST(FixArtifactHashes, EachArtifactOfAMappingIsHashedAndWrittenInItsOwnElement) {
  SpecTree t;
  t.write("a.c", "alpha\n");
  t.write("b.c", "beta\n");
  t.write("index.xml", index_file({"m.xml"}));
  // Both ranges have the same mapping id, lines and old value. Only the enclosing artifact element
  // tells them apart, so a search by lines alone could put a hash in the wrong one.
  t.write("m.xml", spec_file(R"(<art:mapping id="m">
<art:artifact path="a.c"><art:range start-line="1" end-line="1" hash="sha256:placeholder"/></art:artifact>
<art:artifact path="b.c"><art:range start-line="1" end-line="1" hash="sha256:placeholder"/></art:artifact>
</art:mapping>)"));
  const auto report = fix::fix_artifact_hashes(t.root()).value();
  EXPECT_EQ(report.results, (std::vector<FixResult>{{"m", kPlaceholder, line_hash("alpha")},
                                                    {"m", kPlaceholder, line_hash("beta")}}));
  const std::string text = t.read("m.xml");
  // The hashes must stand in the order a.c, hash of alpha, b.c, hash of beta. The two finds are
  // asserted first because npos would make the comparisons below meaningless.
  const auto a = text.find(line_hash("alpha")), b = text.find(line_hash("beta"));
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  EXPECT_LT(text.find("a.c"), a);
  EXPECT_LT(a, text.find("b.c"));
  EXPECT_LT(text.find("b.c"), b);
}

// A range the parser reads but the text does not show as a range element
// (it comes from an entity) is not fixed, and its hash never lands in another
// range; the written range is matched by its lines.
TEST(FixArtifactHashes, ARangeNotWrittenAsARangeElementIsNotFixedElsewhere) {
  SpecTree t;
  t.write("a.c", "one\ntwo\nthree\nfour\nfive\nsix\n");
  t.write("index.xml", index_file({"m.xml"}));
  const std::string text =
      "<!DOCTYPE spec:korvane [ <!ENTITY r '<art:range xmlns:art=\"urn:korvane:artifact\" start-line=\"1\" end-line=\"2\" "
      "hash=\"sha256:placeholder\"/>'> ]>\n" +
      spec_file(R"(<art:mapping id="m1"><art:artifact path="a.c">
&r;
<art:range start-line="5" end-line="6" hash="sha256:placeholder"/>
</art:artifact></art:mapping>)");
  t.write("m.xml", text);
  // The range from the entity can't be fixed, so its warning returns in both rounds. The written
  // range is fixed in round 0 and leaves round 1 without results.
  for (int round = 0; round < 2; ++round) {
    ::testing::internal::CaptureStderr();
    const auto report = fix::fix_artifact_hashes(t.root()).value();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "warning: hash of mapping \"m1\" in " + (t / "m.xml").string() +
                  " not replaced: no range element with start-line 1 and end-line 2 is written for a.c in the mapping\n");
    const auto expected = round == 0 ? std::vector<FixResult>{{"m1", kPlaceholder, line_hash("five\nsix")}}
                                     : std::vector<FixResult>{};
    EXPECT_EQ(report.results, expected) << round;
  }
  std::string fixed = text;
  fixed.replace(fixed.rfind(kPlaceholder), std::string_view(kPlaceholder).size(), line_hash("five\nsix"));
  EXPECT_EQ(t.read("m.xml"), fixed);
}

// Hash of node `id` in a combined document built from the given spec file bodies.
std::optional<std::string> hash_of(const std::vector<std::string>& bodies, const std::string& id) {
  SpecTree t;
  std::vector<std::filesystem::path> files;
  // Names the files f0.xml, f1.xml and so on. Their order in the list is the order in which they
  // are combined, and so decides which bearer of a repeated id comes first.
  for (std::size_t i = 0; i < bodies.size(); ++i) files.push_back(t.write("f" + std::to_string(i) + ".xml", bodies[i]));
  auto combined = korvane_spec::assembly::assemble_combined(files).value();
  xmlNode* node = fix::find_node_by_id(combined.root, id);
  // The node points into the combined document, so it must be hashed while `combined` is still in
  // scope. An unknown id gives nullopt.
  return node ? fix::node_hash(node) : std::nullopt;
}

TEST(NodeHash, DependsOnContentNotOnFormOrPlace) {
  // Dropping the comment leaves the space on each side of it, so the text equals "text  more" with
  // two spaces.
  const auto base = hash_of({spec_file(R"(<pr:p id="n" a="1" b='2'>text <!--c--> more</pr:p><pr:p id="o"/>)")}, "n");
  ASSERT_TRUE(base);
  EXPECT_EQ(*base, korvane_test::combined_node_hash(R"(<pr:p a="1" b="2" id="n")", ">text  more</pr:p>"));
  // Other attribute order, other quotes and a place in the second file leave the hash as it was.
  EXPECT_EQ(hash_of({spec_file("<pr:q/>"), spec_file(R"(<pr:p b="2" id="n" a="1">text  more</pr:p>)")}, "n"), base);
  // xml:id serves as an identifier like id, but the attribute name is part of the hashed text. The
  // expected value is therefore built with xml:id rather than compared with `base`.
  EXPECT_EQ(hash_of({spec_file(R"(<pr:p xml:id="n" a="1" b="2">text  more</pr:p>)")}, "n"),
            korvane_test::combined_node_hash(R"(<pr:p a="1" b="2" xml:id="n")", ">text  more</pr:p>"));
  // One space in place of two is a change of content and must give another hash, as must the
  // changed attribute value below.
  EXPECT_NE(hash_of({spec_file(R"(<pr:p id="n" a="1" b="2">text more</pr:p>)")}, "n"), base);
  EXPECT_NE(hash_of({spec_file(R"(<pr:p id="n" a="1" b="3">text  more</pr:p>)")}, "n"), base);
  // The first bearer of an identifier in document order is the one hashed.
  EXPECT_EQ(hash_of({spec_file(R"(<pr:p id="n" a="1" b="2">text  more</pr:p>)"), spec_file(R"(<pr:x xml:id="n"/>)")},
                    "n"),
            base);
  EXPECT_EQ(hash_of({spec_file("<pr:p/>")}, "n"), std::nullopt);
}

// Runs both fixes over `t`, returning their results in order and what they
// wrote on standard error.
struct BothFixes {
  // Node results first, then range results, whatever their order in the files. The tests compare
  // the list in that order.
  std::vector<FixResult> results;
  std::string warnings;
};

BothFixes fix_both(const SpecTree& t) {
  ::testing::internal::CaptureStderr();
  auto nodes = fix::fix_node_hashes(t.root());
  auto ranges = fix::fix_artifact_hashes(t.root());
  // Ends the capture before the expectations below, so the string holds only what the two calls
  // wrote.
  BothFixes out{{}, ::testing::internal::GetCapturedStderr()};
  // error() may be read only when there is no value, hence the condition around the message.
  EXPECT_TRUE(nodes) << (nodes ? "" : nodes.error().display());
  EXPECT_TRUE(ranges) << (ranges ? "" : ranges.error().display());
  if (nodes) out.results = nodes->results;
  if (ranges) out.results.insert(out.results.end(), ranges->results.begin(), ranges->results.end());
  return out;
}

// A spec of two files: ok.xml holds the nodes n1 and n2 and a plain mapping
// "ok" of n1 and src/a.c lines 1-2; m.xml is `mapping_file`. src/a.c and
// src/b.c differ in their first two lines.
void write_two_file_spec(const SpecTree& t, const std::string& mapping_file) {
  t.write("src/a.c", "a one\na two\n");
  t.write("src/b.c", "b one\nb two\n");
  // ok.xml is registered before m.xml, the file that varies, and supplies the nodes that its
  // mappings refer to.
  t.write("index.xml", index_file({"ok.xml", "m.xml"}));
  t.write("ok.xml", spec_file(R"(<pr:p id="n1">one</pr:p><pr:p id="n2">two</pr:p>
<art:mapping id="ok"><art:spec-ref node="n1" node-hash="sha256:placeholder"/>
<art:artifact path="src/a.c"><art:range start-line="1" end-line="2" hash="sha256:placeholder"/></art:artifact></art:mapping>)"));
  t.write("m.xml", mapping_file);
}

// A final newline adds no empty line: "a\nb\n" gives "a" and "b", and an empty text gives nothing.
// When no newline is left, end is npos and substr stops at the end of the text.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    out.emplace_back(text.substr(at, end - at));
    at = end == std::string_view::npos ? text.size() : end + 1;
  }
  return out;
}

struct DtdCase {
  const char* name;
  // The full content of m.xml, document type included; the test expects exactly this text back.
  std::string text;
};

void PrintTo(const DtdCase& c, std::ostream* os) { *os << c.name; }

class NamespaceDefaults : public ::testing::TestWithParam<DtdCase> {};

// A document type whose internal subset gives namespace declarations as
// attribute defaults makes the parser see elements the text does not show
// as such: the file is left as it is, and the others are fixed.
TEST_P(NamespaceDefaults, TheFileIsLeftUnchangedAndTheOthersAreFixed) {
  SpecTree t;
  write_two_file_spec(t, GetParam().text);
  const auto fixed = fix_both(t);
  EXPECT_EQ(t.read("m.xml"), GetParam().text);
  const std::string warning = "warning: " + (t / "m.xml").string() +
                              " left unchanged: its document type gives namespace declarations as attribute defaults";
  const auto warnings = lines_of(fixed.warnings);
  EXPECT_FALSE(warnings.empty());
  // The number of warnings is left open, since each of the two fixers may give its own. Any other
  // message, such as one about a single range or about ok.xml, fails the test.
  for (const std::string& line : warnings) EXPECT_EQ(line, warning);
  const std::string ok_node = korvane_test::combined_node_hash(R"(<pr:p id="n1")", ">one</pr:p>");
  // Only the mapping "ok" may appear, with its node and its range. A result for m1 would mean that
  // m.xml was worked on after all.
  EXPECT_EQ(fixed.results, (std::vector<FixResult>{{"ok", kPlaceholder, ok_node},
                                                  {"ok", kPlaceholder, line_hash("a one\na two")}}));
}

// `subset` goes between the brackets of the document type, ahead of a normal spec file around
// `body`.
std::string with_doctype(std::string_view subset, std::string_view body) {
  return "<!DOCTYPE spec:korvane [ " + std::string(subset) + " ]>\n" + spec_file(body);
}

// A #FIXED default for xmlns gives the declaration to each element of that name, so an unprefixed
// <range> belongs to the artifact namespace for the parser while the text shows no declaration. In
// the case with <hide>, a default binds art: to another namespace, so the written mapping inside
// isn't an artifact mapping at all. The last case spells out its root element, which has no
// xmlns:art of its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, NamespaceDefaults,
    ::testing::Values(
        DtdCase{"a range in the artifact namespace by default",
                with_doctype(R"(<!ATTLIST range xmlns CDATA #FIXED "urn:korvane:artifact">)", R"(<art:mapping id="m1">
<art:artifact path="src/a.c"><range start-line="1" end-line="2" hash="sha256:placeholder"/></art:artifact>
<art:artifact path="src/b.c"><art:range start-line="1" end-line="2" hash="sha256:placeholder"/></art:artifact>
</art:mapping>)")},
        DtdCase{"an artifact in the artifact namespace by default",
                with_doctype(R"(<!ATTLIST artifact xmlns CDATA #FIXED "urn:korvane:artifact">)", R"(<art:mapping id="m1">
<artifact path="src/a.c"><range start-line="1" end-line="2" hash="sha256:placeholder"/></artifact>
<art:artifact path="src/b.c"><art:range start-line="1" end-line="2" hash="sha256:placeholder"/></art:artifact>
</art:mapping>)")},
        DtdCase{"a second spec reference in the artifact namespace by default",
                with_doctype(R"(<!ATTLIST spec-ref xmlns CDATA #FIXED "urn:korvane:artifact">)", R"(<art:mapping id="m1">
<art:spec-ref node="n1" node-hash="sha256:placeholder"/><spec-ref node="n2" node-hash="sha256:placeholder"/>
</art:mapping>)")},
        DtdCase{"a mapping by default and another binding of art: hiding one",
                with_doctype(R"(<!ATTLIST mapping xmlns CDATA #FIXED "urn:korvane:artifact">
                                <!ATTLIST hide xmlns:art CDATA #FIXED "urn:other">)",
                             R"(<mapping id="m1"><art:spec-ref node="n2" node-hash="sha256:placeholder"/></mapping>
<hide><art:mapping id="m1"><art:spec-ref node="n1" node-hash="sha256:placeholder"/></art:mapping></hide>)")},
        DtdCase{"the art: prefix declared only by a default",
                "<!DOCTYPE spec:korvane [ <!ATTLIST spec:korvane xmlns:art CDATA #FIXED \"urn:korvane:artifact\"> ]>\n"
                R"(<spec:korvane xmlns:spec="urn:korvane:spec"><art:mapping id="m1">
<art:spec-ref node="n2" node-hash="sha256:placeholder"/>
<art:artifact path="src/b.c"><art:range start-line="1" end-line="2" hash="sha256:placeholder"/></art:artifact>
</art:mapping></spec:korvane>
)"}));

// An element the parser reads through an entity is not in the text: a written
// range stands in only for a range of the same artifact, a written spec
// reference only for one naming the same node.
TEST(FixHashes, ValuesReadThroughEntitiesAreNeverWrittenIntoOtherElements) {
  struct Case {
    const char* name;
    std::string entity;
    std::string body;
    // Results expected for the mapping m1 alone; those of ok.xml are filtered out below.
    std::vector<FixResult> results;
    // "{m}" stands for the path of m.xml, which is known only once the tree exists.
    std::string warning;
  };
  // In the first case the written range has the lines of the one from the entity but belongs to
  // src/b.c, so it gets the hash of b.c and the other range is only warned about. In the second,
  // the mapping's reference is read as n2 while the text shows n1, so neither value is changed.
  const std::vector<Case> cases{
      {"a range of another artifact with the same lines",
       R"(<art:range xmlns:art="urn:korvane:artifact" start-line="1" end-line="2" hash="sha256:placeholder"/>)",
       R"(<art:mapping id="m1"><art:artifact path="src/a.c">&e;</art:artifact>
<art:artifact path="src/b.c"><art:range start-line="1" end-line="2" hash="sha256:placeholder"/></art:artifact></art:mapping>)",
       {{"m1", kPlaceholder, line_hash("b one\nb two")}},
       "hash of mapping \"m1\" in {m} not replaced: no range element with start-line 1 and end-line 2 is written "
       "for src/a.c in the mapping"},
      {"a spec reference naming another node",
       R"(<art:spec-ref xmlns:art="urn:korvane:artifact" node="n2" node-hash="sha256:placeholder"/>)",
       R"(<art:mapping id="m1"><art:spec-ref node="n1" node-hash="sha256:placeholder"/>&e;</art:mapping>)",
       {},
       "node-hash of mapping \"m1\" in {m} not replaced: the spec reference written in the mapping names \"n1\", "
       "not \"n2\""},
  };
  for (const Case& c : cases) {
    SpecTree t;
    const std::string text = "<!DOCTYPE spec:korvane [ <!ENTITY e '" + c.entity + "'> ]>\n" + spec_file(c.body);
    write_two_file_spec(t, text);
    const auto first = fix_both(t);
    const std::string after = t.read("m.xml");
    std::string warning = c.warning;
    // 3 is the length of "{m}"; each warning contains it once.
    warning.replace(warning.find("{m}"), 3, (t / "m.xml").string());
    // Looks for the line among all warnings instead of comparing the whole output, so further
    // messages don't fail the case.
    EXPECT_NE(first.warnings.find("warning: " + warning + "\n"), std::string::npos) << c.name << "\n" << first.warnings;
    std::vector<FixResult> from_m;
    std::ranges::copy_if(first.results, std::back_inserter(from_m), [](const FixResult& r) { return r.mapping_id == "m1"; });
    EXPECT_EQ(from_m, c.results) << c.name;
    std::string expected = text;
    // The placeholder in the entity declaration comes first and has to stay. Searching from the
    // end reaches the written element; with no expected results the text remains as it was.
    for (const FixResult& r : c.results) expected.replace(expected.rfind(kPlaceholder), r.old_hash.size(), r.new_hash);
    EXPECT_EQ(after, expected) << c.name;
    // Nothing is ever written that a second run would have to repair.
    const auto second = fix_both(t);
    EXPECT_TRUE(second.results.empty()) << c.name;
    EXPECT_EQ(t.read("m.xml"), after) << c.name;
  }
}

// A mapping inside the node it names would change that node's hash with every
// fix: it is warned about and left alone; a mapping of the same node outside
// it settles.
TEST(FixNodeHashes, AMappingInsideTheNodeItNamesIsLeftUnchanged) {
  SpecTree t;
  t.write("index.xml", index_file({"m.xml"}));
  t.write("m.xml", spec_file(R"(<pr:section id="n"><pr:p>text</pr:p>
<art:mapping id="inside"><art:spec-ref node="n" node-hash="sha256:placeholder"/></art:mapping></pr:section>
<art:mapping id="outside"><art:spec-ref node="n" node-hash="sha256:placeholder"/></art:mapping>)"));
  const std::string warning = "warning: node-hash of mapping \"inside\" in " + (t / "m.xml").string() +
                              " not replaced: the mapping lies inside node \"n\", which it names\n";
  // Keeps the text after round 0 for comparison with the text after round 1.
  std::string settled;
  for (int round = 0; round < 2; ++round) {
    ::testing::internal::CaptureStderr();
    const auto report = fix::fix_node_hashes(t.root()).value();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), warning) << round;
    std::vector<std::string> ids;
    for (const FixResult& r : report.results) ids.push_back(r.mapping_id);
    // Only "outside" is fixed, and only in round 0. The warning about "inside" comes in both
    // rounds because its value stays the same.
    EXPECT_EQ(ids, round == 0 ? std::vector<std::string>{"outside"} : std::vector<std::string>{}) << round;
    if (round == 1) {
      EXPECT_EQ(t.read("m.xml"), settled);
    }
    settled = t.read("m.xml");
  }
  EXPECT_NE(settled.find(R"(<art:mapping id="inside"><art:spec-ref node="n" node-hash="sha256:placeholder"/>)"),
            std::string::npos);
  const auto drift = korvane_spec::drift::check_drift(t.root(), std::nullopt).value();
  // Guards the access to index 1 below. That entry is "outside", the second mapping in the
  // document, whose stored hash must still match although "inside" lies within the hashed node.
  ASSERT_EQ(drift.mapping_drifts.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<korvane_spec::drift::Clean>(drift.mapping_drifts[1].status));
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
