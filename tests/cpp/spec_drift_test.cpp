/*
 * Tests how check_drift compares the hashes stored in mappings with the current spec nodes and
 * artifact files. A mapping gets one status: the node hash is looked at first, then the ranges in
 * document order, and the first mismatch decides. Several tests run the fix functions to store
 * real hashes and then edit a file, which ties the two modules together: what a fix writes, the
 * drift check must accept. The DriftRules suite covers single mappings with one expected status
 * each.
 */
#include "spec/drift.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "spec/artifact.hpp"
#include "spec/fix.hpp"
#include "support/spec_tree.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace {

namespace drift = korvane_spec::drift;
using drift::ArtifactDrifted;
using drift::Clean;
using drift::DriftStatus;
using drift::SpecDrifted;
using drift::Unavailable;
using korvane_test::index_file;
using korvane_test::spec_file;
using korvane_test::SpecTree;
using korvane_xml::hash::ContentHash;

std::string line_hash(std::string_view text) { return ContentHash::from_canonical(text).to_prefixed(); }

// Keeps the report's order, so a comparison also checks which mapping has which status.
std::vector<DriftStatus> statuses(const drift::DriftReport& r) {
  std::vector<DriftStatus> out;
  for (const auto& d : r.mapping_drifts) out.push_back(d.status);
  return out;
}

TEST(CheckDrift, PlaceholdersAreCleanAndFixedHashesStayCleanUntilTheNodeChanges) {
  SpecTree t;
  t.copy_fixture("spec/project");
  const auto spec = t / "spec";
  EXPECT_EQ(statuses(drift::check_drift(spec, std::nullopt).value()),
            (std::vector<DriftStatus>{Clean{}, Clean{}, Clean{}}));

  // The two fixes store hashes for different sides, nodes and artifact ranges, and a clean result
  // afterwards needs both to agree with the drift check.
  ASSERT_TRUE(korvane_spec::fix::fix_node_hashes(spec));
  ASSERT_TRUE(korvane_spec::fix::fix_artifact_hashes(spec));
  const auto fixed = drift::check_drift(spec, std::nullopt).value();
  EXPECT_EQ(fixed.total_mappings, 3u);
  EXPECT_EQ(fixed.drifted_count, 0u);
  EXPECT_EQ(statuses(fixed), (std::vector<DriftStatus>{Clean{}, Clean{}, Clean{}}));

  // Change the mapped node's text and the code: the spec side decides first.
  std::string prose = t.read("spec/prose.xml");
  // Removing two spaces is already enough to change the node's hash. 15 is the length of the
  // searched text with its three spaces; if the fixture lost that text, find would return npos and
  // replace would throw.
  prose.replace(prose.find("reads   numbers"), 15, "reads numbers");
  t.write("spec/prose.xml", prose);
  t.write("src/main.c", "changed\n");
  const auto after = drift::check_drift(spec, std::nullopt).value();
  EXPECT_EQ(after.drifted_count, 1u);
  ASSERT_TRUE(std::holds_alternative<SpecDrifted>(after.mapping_drifts[0].status));
  const auto& drifted = std::get<SpecDrifted>(after.mapping_drifts[0].status);
  EXPECT_NE(drifted.stored_hash, drifted.current_hash);
  // Fix and drift must compute the same node hash, or a mapping would be reported as drifted right
  // after being fixed.
  EXPECT_EQ(korvane_spec::fix::fix_node_hashes(spec).value().results[0].new_hash, drifted.current_hash);
  EXPECT_EQ(after.mapping_drifts[0].mapping_id, "map-intro");
}

// Two specs under one path, each with a node "n" of its own: each mapping
// is fixed to and checked against the node of its own spec.
TEST(CheckDrift, TwoSpecsSharingAnIdEachUseTheirOwnNode) {
  SpecTree t;
  for (const std::string spec : {"a", "b"}) {
    t.write(spec + "/index.xml", index_file({"p.xml", "m.xml"}));
    t.write(spec + "/p.xml", spec_file("<pr:p id='n'>spec " + spec + "</pr:p>"));
    t.write(spec + "/m.xml",
            spec_file("<art:mapping id='m-" + spec + "'><art:spec-ref node='n' node-hash='sha256:placeholder'/>"
                      "</art:mapping>"));
  }
  const auto fixed = korvane_spec::fix::fix_node_hashes(t.root()).value();
  ASSERT_EQ(fixed.results.size(), 2u);
  // The ids are equal but the texts differ, so equal hashes would mean that one spec's node was
  // used for both mappings.
  EXPECT_NE(fixed.results[0].new_hash, fixed.results[1].new_hash);
  // Run on b alone, the fix finds nothing to change: the stored hash doesn't depend on which specs
  // are scanned together.
  EXPECT_EQ(korvane_spec::fix::fix_node_hashes(t / "b").value().fixed_count, 0u);

  t.write("b/p.xml", spec_file("<pr:p id='n'>spec b, changed</pr:p>"));
  const auto after = drift::check_drift(t.root(), std::nullopt).value();
  // The mappings come in index order, a before b, so the first entry belongs to the untouched
  // spec.
  EXPECT_TRUE(std::holds_alternative<Clean>(after.mapping_drifts[0].status));
  ASSERT_TRUE(std::holds_alternative<SpecDrifted>(after.mapping_drifts[1].status));
  EXPECT_EQ(std::get<SpecDrifted>(after.mapping_drifts[1].status).stored_hash, fixed.results[1].new_hash);
  EXPECT_EQ(after.mapping_drifts[1].mapping_id, "m-b");
}

// One mapping file listed by two specs that both define its node: the
// mapping refers to the node of the first spec listing the file, for fixing
// and drift alike, so that a fix leaves drift clean and a second fix plans nothing.
TEST(CheckDrift, AMappingFileListedByTwoSpecsRefersToTheFirstSpecsNode) {
  SpecTree t;
  t.write("shared/m.xml",
          spec_file("<art:mapping id='m'><art:spec-ref node='n' node-hash='sha256:placeholder'/></art:mapping>"));
  for (const std::string spec : {"a", "b"}) {
    t.write(spec + "/index.xml", index_file({"p.xml", "../shared/m.xml"}));
    t.write(spec + "/p.xml", spec_file("<pr:p id='n'>spec " + spec + "</pr:p>"));
  }
  const auto first = korvane_spec::fix::fix_node_hashes(t.root()).value();
  // The reports list the mapping twice, once for each index, but the hash in the shared file is
  // fixed once.
  ASSERT_EQ(first.fixed_count, 1u);
  // The second round repeats the checks after another fix run, to show that the stored hash
  // doesn't switch between the nodes of a and b.
  for (int round = 0; round < 2; ++round) {
    const auto drift = drift::check_drift(t.root(), std::nullopt).value();
    EXPECT_EQ(drift.total_mappings, 2u);
    EXPECT_EQ(statuses(drift), (std::vector<DriftStatus>{Clean{}, Clean{}})) << round;
    EXPECT_EQ(korvane_spec::fix::fix_node_hashes(t.root()).value().fixed_count, 0u) << round;
  }

  // b's own node changes here, yet neither entry drifts, because both refer to a's node. Changing
  // that one below makes both entries drift, hence the count of 2.
  t.write("b/p.xml", spec_file("<pr:p id='n'>spec b, changed</pr:p>"));
  EXPECT_EQ(drift::check_drift(t.root(), std::nullopt).value().drifted_count, 0u);
  t.write("a/p.xml", spec_file("<pr:p id='n'>spec a, changed</pr:p>"));
  const auto after = drift::check_drift(t.root(), std::nullopt).value();
  EXPECT_EQ(after.drifted_count, 2u);
  ASSERT_TRUE(std::holds_alternative<SpecDrifted>(after.mapping_drifts[1].status));
  EXPECT_EQ(std::get<SpecDrifted>(after.mapping_drifts[1].status).stored_hash, first.results[0].new_hash);
}

// name appears in failure messages. mappings is placed after the node n in m.xml and must hold
// exactly one mapping, since the test expects a single report entry.
struct DriftCase {
  const char* name;
  std::string mappings;
  DriftStatus expected;
};

class DriftRules : public ::testing::TestWithParam<DriftCase> {};

// src/a.c holds the lines one, two, three; src/bad.c is not UTF-8.
TEST_P(DriftRules, DecideTheStatus) {
  SpecTree t;
  t.write("src/a.c", "one\ntwo\nthree\n");
  t.write("src/b.c", "bee\n");
  t.write("src/bad.c", "\xff\n");
  t.write("spec/index.xml", index_file({"m.xml"}));
  t.write("spec/m.xml", spec_file("<pr:p id='n'>node</pr:p>" + GetParam().mappings));
  const auto report = drift::check_drift(t / "spec", std::nullopt).value();
  ASSERT_EQ(report.mapping_drifts.size(), 1u) << GetParam().name;
  DriftStatus expected = GetParam().expected;
  if (auto* unavailable = std::get_if<Unavailable>(&expected); unavailable) {
    // The parameters are written without knowing the temporary directory, so a reason that
    // contains its path uses {root} and is completed here, in a copy because GetParam() returns a
    // const reference.
    if (const auto at = unavailable->reason.find("{root}"); at != std::string::npos)
      unavailable->reason.replace(at, 6, t.root().string());
  }
  EXPECT_EQ(report.mapping_drifts[0].status, expected) << GetParam().name;
  const bool drifted = std::holds_alternative<SpecDrifted>(GetParam().expected) ||
                       std::holds_alternative<ArtifactDrifted>(GetParam().expected);
  // Unavailable does not count as drifted: without readable content there is nothing to compare.
  EXPECT_EQ(report.drifted_count, drifted ? 1u : 0u) << GetParam().name;
}

std::string mapping(const std::string& inner) { return "<art:mapping id='m'>" + inner + "</art:mapping>"; }
std::string artifact(const std::string& path, const std::string& ranges) {
  return "<art:artifact path='" + path + "'>" + ranges + "</art:artifact>";
}
// Takes raw attributes rather than numbers, because several cases leave out the line numbers or
// the hash.
std::string range(const std::string& attributes) { return "<art:range " + attributes + "/>"; }

const std::string kTwo = line_hash("two");
// A whole file is hashed twice: first its content, then the bytes of that first hash. A range
// without line numbers is compared with this value, whereas a line range uses the single hash from
// line_hash.
const std::string kWholeA =
    ContentHash::from_canonical(ContentHash::from_canonical(std::string_view("one\ntwo\nthree\n")).bytes()).to_prefixed();

INSTANTIATE_TEST_SUITE_P(
    Cases, DriftRules,
    ::testing::Values(
        DriftCase{"matching range", mapping(artifact("src/a.c", range("start-line='2' end-line='2' hash='" + kTwo + "'"))),
                  Clean{}},
        DriftCase{"second range drifted",
                  mapping(artifact("src/a.c", range("start-line='2' end-line='2' hash='" + kTwo + "'") +
                                                  range("start-line='1' end-line='1' hash='sha256:old'"))),
                  ArtifactDrifted{"src/a.c", "sha256:old", line_hash("one")}},
        DriftCase{"first range decides",
                  mapping(artifact("src/a.c", range("start-line='1' end-line='1' hash='sha256:first'") +
                                                  range("start-line='1' end-line='1' hash='sha256:second'"))),
                  ArtifactDrifted{"src/a.c", "sha256:first", line_hash("one")}},
        DriftCase{"missing file", mapping(artifact("src/gone.rs", range("hash='sha256:x'"))),
                  Unavailable{"artifact file not found: src/gone.rs"}},
        DriftCase{"unchecked hashes skip even missing files",
                  mapping(artifact("src/gone.rs", range("") + range("hash='sha256:placeholder'") +
                                                      range("hash='md5:abc'"))),
                  Clean{}},
        DriftCase{"bare prefix counts", mapping(artifact("src/a.c", range("hash='sha256:'"))),
                  ArtifactDrifted{"src/a.c", "sha256:", kWholeA}},
        DriftCase{"upper-case hex never matches",
                  mapping(artifact("src/a.c", range("start-line='2' end-line='2' hash='sha256:" +
                                                    ContentHash::from_canonical(std::string_view("two")).to_hex() + "'"))),
                  Clean{}},
        DriftCase{"unreadable lines", mapping(artifact("src/bad.c", range("start-line='1' end-line='1' hash='sha256:x'"))),
                  Unavailable{"hash computation failed: I/O error: {root}/src/bad.c: stream did not contain valid UTF-8"}},
        DriftCase{"node names nothing, ranges still checked",
                  mapping("<art:spec-ref node='nothing' node-hash='sha256:abc'/>" +
                          artifact("src/gone.c", range("hash='sha256:x'"))),
                  Unavailable{"artifact file not found: src/gone.c"}},
        DriftCase{"stale node hash", mapping("<art:spec-ref node='n' node-hash='sha256:abc'/>"),
                  SpecDrifted{"sha256:abc", korvane_test::combined_node_hash(R"(<pr:p id="n")", ">node</pr:p>")}},
        DriftCase{"each artifact against its own file",
                  mapping(artifact("src/a.c", range("start-line='2' end-line='2' hash='" + kTwo + "'")) +
                          artifact("src/b.c", range("start-line='1' end-line='1' hash='" + line_hash("bee") + "'"))),
                  Clean{}},
        DriftCase{"drift names the drifted range's own artifact",
                  mapping(artifact("src/a.c", range("start-line='2' end-line='2' hash='" + kTwo + "'")) +
                          artifact("src/b.c", range("start-line='1' end-line='1' hash='" + kTwo + "'"))),
                  ArtifactDrifted{"src/b.c", kTwo, line_hash("bee")}}));

TEST(CheckDrift, WholeFileRangesAndRepoRootPreference) {
  SpecTree t;
  const auto near = t.write("p/src/a.c", "near\n");
  const auto repo = t.write("repo/src/a.c", "repo\n");
  const std::string near_hash = korvane_spec::artifact::hash_file(near).value().to_prefixed();
  t.write("p/spec/index.xml", index_file({"m.xml"}));
  // A range with a start line but no end line stands for the whole file, so its hash is the one
  // hash_file returns.
  t.write("p/spec/m.xml", spec_file(mapping(artifact("src/a.c", range("start-line='1' hash='" + near_hash + "'")))));
  EXPECT_EQ(statuses(drift::check_drift(t / "p/spec", std::nullopt).value()), std::vector<DriftStatus>{Clean{}});
  // src/a.c exists in both places with different content. Without a root the file beside the spec
  // directory is used; with one, the file below that root wins, and the same stored hash no longer
  // matches.
  const auto with_root = drift::check_drift(t / "p/spec", t / "repo").value();
  EXPECT_EQ(statuses(with_root), (std::vector<DriftStatus>{ArtifactDrifted{
                                     "src/a.c", near_hash, korvane_spec::artifact::hash_file(repo).value().to_prefixed()}}));
}

TEST(CheckDrift, EmptySpecAndBrokenSpecFile) {
  SpecTree t;
  t.write("index.xml", index_file({"s.xml"}));
  t.write("s.xml", spec_file("<pr:p/>"));
  const auto empty = drift::check_drift(t.root(), std::nullopt).value();
  // A spec without mappings gives an empty report, not an error.
  EXPECT_EQ(empty.total_mappings, 0u);
  EXPECT_TRUE(empty.mapping_drifts.empty());
  // The root element is never closed. A broken spec file fails the whole check, whereas a problem
  // with an artifact only makes its mapping Unavailable.
  t.write("s.xml", "<spec:korvane xmlns:spec='urn:korvane:spec'>");
  EXPECT_EQ(drift::check_drift(t.root(), std::nullopt).error().kind(), korvane_spec::ErrorKind::Xml);
}

TEST(CheckDrift, AnArtifactThatIsNoRegularFileIsUnavailableAtOnce) {
  SpecTree t;
  t.write("spec/index.xml", index_file({"m.xml"}));
  t.write("spec/m.xml", spec_file("<art:mapping id='m'><art:artifact path='src/pipe.c'>"
                                  "<art:range start-line='1' end-line='1' hash='sha256:x'/></art:artifact></art:mapping>"));
  // mkfifo doesn't create missing parent directories.
  std::filesystem::create_directories(t / "src");
  ASSERT_EQ(::mkfifo((t / "src/pipe.c").c_str(), 0600), 0);  // a read would wait for a writer
  const auto report = drift::check_drift(t / "spec", std::nullopt).value();
  // The pipe exists, so the reason differs from the one for a file that isn't found, and the call
  // still succeeds.
  EXPECT_EQ(statuses(report), (std::vector<DriftStatus>{Unavailable{
                                  "hash computation failed: I/O error: " + (t / "src/pipe.c").string() +
                                  ": not a regular file"}}));
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
