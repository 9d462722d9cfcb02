// The specification commands end to end, on the sample project under tests/fixtures/spec.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "cli/entry.hpp"
#include "support/cli_runner.hpp"
#include "support/scoped_cwd.hpp"
#include "spec/discovery.hpp"
#include "support/spec_tree.hpp"

namespace {
namespace KORVANE_TEST_FILE {

using korvane::testing::run_korvane;
using korvane::testing::ScopedCwd;
using korvane_test::SpecTree;

namespace {

// GoogleTest builds a new fixture object for each test, so each one works on its own copy of the
// sample project and may edit it freely. `at` gives the full path that commands receive and that
// their messages repeat.
class SpecCommands : public ::testing::Test {
 protected:
  SpecCommands() { tree_.copy_fixture("spec"); }
  std::string at(std::string_view rel) const { return (tree_ / rel).string(); }
  SpecTree tree_;
};

TEST_F(SpecCommands, ValidateReportsOkOrEveryErrorWithExitCode) {
  auto ok = run_korvane({"validate", at("project/spec")});
  EXPECT_EQ(ok.exit_code, 0);
  EXPECT_EQ(ok.out, "validate: spec (3 files)\n  OK (no structural errors)\n");
  EXPECT_EQ(ok.err, "");

  tree_.write("bad/index.xml", korvane_test::index_file({"a.xml"}));
  // Two faults in one file: the id x is used twice, and the relation points to a node that does
  // not exist.
  tree_.write("bad/a.xml", korvane_test::spec_file(R"(<pr:p id="x"/><pr:p id="x"/>)"
                                                    R"(<rel:relation type="refines" from="x" to="nope"/>)",
                                                    R"(spec:index="index.xml")"));
  auto bad = run_korvane({"validate", at("bad")});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.err, "") << "findings are no failure: no error line";
  // The count of 2 includes the index itself beside a.xml. Only this headline is compared exactly;
  // the wording of the findings is left open.
  EXPECT_EQ(bad.out.substr(0, bad.out.find('\n')), "validate: bad (2 files)");
  EXPECT_NE(bad.out.find("\n  ERROR: "), std::string::npos);
  EXPECT_EQ(bad.out.find("OK (no structural errors)"), std::string::npos);
}

// A text past libxml2's default limit of 10,000,000 bytes: what follows it
// is read too, by validate, query and drift alike.
TEST_F(SpecCommands, WhatFollowsALongTextIsRead) {
  tree_.write(".git/HEAD", "");
  // Neither half reaches the limit. Joined by the one character that &amp; stands for they make
  // 6,000,000 + 1 + 6,000,000 = 12,000,001 characters in a single paragraph.
  const std::string half(6'000'000, 'x');
  tree_.write("long/index.xml", korvane_test::index_file({"a.xml", "m.xml"}));
  // Builds the same file with a chosen text in paragraph y, which comes after the long one.
  // Whatever a command knows about y proves that it read past the limit.
  const auto prose = [&](std::string_view last) {
    return korvane_test::spec_file("<pr:section id='s'><pr:p>" + half + "&amp;" + half + "</pr:p><pr:p id='y'>" +
                                       std::string(last) + "</pr:p></pr:section>",
                                   R"(spec:index="index.xml")");
  };
  tree_.write("long/a.xml", prose("last"));
  // The mapping ties node y to a.c and starts with a placeholder hash, which the fix command below
  // replaces by the real one.
  tree_.write("long/m.xml", korvane_test::spec_file(R"(<art:mapping id="m"><art:spec-ref node="y" node-hash="sha256:placeholder"/>)"
                                                     R"(<art:artifact path="a.c"/></art:mapping>)",
                                                     R"(spec:index="index.xml")"));
  tree_.write("long/a.c", "code\n");
  // The second paragraph is counted only if parsing went on behind the long text.
  EXPECT_EQ(run_korvane({"query", "--count", "//pr:p", at("long")}).out, "2\n");
  EXPECT_EQ(run_korvane({"artifact", "--fix-node-hash", at("long")}).exit_code, 0);
  EXPECT_EQ(run_korvane({"artifact", "--drift", at("long")}).exit_code, 0);
  // Only y changes here, while the long paragraph stays identical. Drift can therefore come only
  // from the content of y being hashed.
  tree_.write("long/a.xml", prose("edited"));
  EXPECT_THAT(run_korvane({"artifact", "--drift", at("long")}).out, ::testing::HasSubstr("m: SPEC DRIFTED"));

  tree_.write("long/a.xml", prose("last") + "");
  // Replaces the mapping by a relation that starts at y. Its other end does not exist, which gives
  // validate a fault to report by name.
  tree_.write("long/m.xml", korvane_test::spec_file(R"(<rel:relation type="refines" from="y" to="nope"/>)",
                                                     R"(spec:index="index.xml")"));
  auto validated = run_korvane({"validate", at("long")});
  EXPECT_EQ(validated.exit_code, 1);
  EXPECT_THAT(validated.out, ::testing::HasSubstr("ERROR: relation to=\"nope\""));
}

// Past the parser's limits a spec command names the file, the line and the limit.
TEST_F(SpecCommands, NestingPastTheLimitNamesFileLineAndLimit) {
  std::string deep;
  // The 10,000 paragraphs sit inside the elements that spec_file puts around them, so the
  // innermost ones lie deeper than 10,000 levels.
  for (int i = 0; i < 10'000; ++i) deep += "<pr:p>";
  for (int i = 0; i < 10'000; ++i) deep += "</pr:p>";
  tree_.write("deep/index.xml", korvane_test::index_file({"a.xml"}));
  tree_.write("deep/a.xml", korvane_test::spec_file("\n" + deep, R"(spec:index="index.xml")"));
  auto validated = run_korvane({"validate", at("deep")});
  EXPECT_EQ(validated.exit_code, 1);
  // Exceeding the limit is reported among validate's findings on standard output, like any
  // structural error.
  EXPECT_THAT(validated.out,
              ::testing::HasSubstr("ERROR: " + at("deep/a.xml") + ": line 2: elements nest deeper than 10000 levels\n"));
}

TEST_F(SpecCommands, ArtifactListingPrintsMappingsRangesAndHashes) {
  // Kept apart from the headline because both runs must print the same body. The listing shows
  // what the files declare and checks none of it: map-gone appears although its file is missing,
  // and the hashes are still placeholders.
  const std::string expected_body =
      " (3 mappings)\n"
      "  map-intro: intro -> src/main.c\n"
      "    node-hash: sha256:placeholder\n"
      "    range: lines 2-3 hash=sha256:placeholder\n"
      "    range: lines 5-5 hash=sha256:placeholder\n"
      "  map-detail: detail -> src/util.c\n"
      "    node-hash: sha256:placeholder\n"
      "    range: whole file hash=sha256:placeholder\n"
      "  map-gone: nowhere -> src/gone.c\n"
      "    node-hash: sha256:placeholder\n"
      "    range: lines 1-9 hash=sha256:placeholder\n";
  auto listed = run_korvane({"artifact", at("project/spec"), "--code-path", "src"});
  EXPECT_EQ(listed.exit_code, 0);
  EXPECT_EQ(listed.out, "artifact: spec" + expected_body);

  // With "." the path has no name to take a title from, so the headline says "unknown" where the
  // full path gave "spec".
  ScopedCwd cwd(tree_ / "project/spec");
  EXPECT_EQ(run_korvane({"artifact", "."}).out, "artifact: unknown" + expected_body);
}

TEST_F(SpecCommands, ArtifactRangesWithoutHashOrEndLine) {
  // Neither the mapping nor its ranges carry a hash, so the node-hash line and the "hash=" endings
  // are missing from the listing.
  tree_.write("m/index.xml", korvane_test::index_file({"m.xml"}));
  tree_.write("m/m.xml", korvane_test::spec_file(R"(<art:mapping id="m1"><art:spec-ref node="n"/>)"
                                                  R"(<art:artifact path="f.c"><art:range start-line="4"/>)"
                                                  R"(<art:range start-line="1" end-line="2"/></art:artifact>)"
                                                  R"(</art:mapping>)",
                                                  R"(spec:index="index.xml")"));
  EXPECT_EQ(run_korvane({"artifact", at("m")}).out,
            "artifact: m (1 mappings)\n"
            "  m1: n -> f.c\n"
            "    range: whole file\n"
            "    range: lines 1-2\n");
}

TEST_F(SpecCommands, FixThenDriftFindsAnEditedSpecNode) {
  tree_.write(".git/HEAD", "");  // the repository root that artifact paths resolve against
  // Fix mode wins over --drift and --coverage.
  auto fixed = run_korvane({"artifact", "--coverage", "--drift", "--fix-node-hash", "--fix-artifact-hash",
                            at("project/spec")});
  EXPECT_EQ(fixed.exit_code, 0);
  // The two passes count different things. The node pass counts mappings: 2 of 3, as map-gone
  // points to a node that is not there. The artifact pass counts ranges: two of map-intro and one
  // of map-detail make 3, and a mapping is named once for each updated range.
  EXPECT_EQ(fixed.out,
            "fix-node-hash: spec (3 mappings, 2 updated)\n"
            "  map-intro: updated\n"
            "  map-detail: updated\n"
            "fix-artifact-hash: spec (3 mappings, 3 updated)\n"
            "  map-intro: updated\n"
            "  map-intro: updated\n"
            "  map-detail: updated\n");

  // Drift wins over coverage; unavailable mappings are not drifted.
  auto clean = run_korvane({"artifact", "--coverage", "--drift", at("project/spec")});
  EXPECT_EQ(clean.exit_code, 0);
  // map-gone could not be fixed and still holds placeholders. Drift has no hash to hold against it
  // and prints OK.
  EXPECT_EQ(clean.out, "drift: spec (3 mappings, 0 drifted)\n  map-intro: OK\n  map-detail: OK\n  map-gone: OK\n");

  std::string prose = tree_.read("project/spec/prose.xml");
  // The 7 is the length of "numbers". The edit changes the text of the node behind map-intro,
  // while the next write changes only the code file of map-detail, so the two kinds of drift fall
  // on different mappings.
  prose.replace(prose.find("numbers"), 7, "digits");
  tree_.write("project/spec/prose.xml", prose);
  tree_.write("project/src/util.c", "changed\n");
  auto drifted = run_korvane({"artifact", "--drift", at("project/spec")});
  // Drift found is a result and not a failure of the command: the exit code is 1, but standard
  // error stays empty.
  EXPECT_EQ(drifted.exit_code, 1);
  EXPECT_EQ(drifted.err, "");
  // The real hashes are not written into the test. Only the headline is compared in full, then the
  // text around the hashes.
  const std::string& out = drifted.out;
  EXPECT_EQ(out.substr(0, out.find('\n')), "drift: spec (3 mappings, 2 drifted)");
  EXPECT_NE(out.find("\n  map-intro: SPEC DRIFTED\n    stored:  sha256:"), std::string::npos) << out;
  EXPECT_NE(out.find("\n    current: sha256:"), std::string::npos) << out;
  EXPECT_NE(out.find("\n  map-detail: ARTIFACT DRIFTED\n    file: src/util.c\n    stored:  sha256:"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\n  map-gone: OK\n"), std::string::npos) << out;
}

TEST_F(SpecCommands, CoverageReportsNodesArtifactsAndCodeLines) {
  auto run = run_korvane({"artifact", "--coverage", at("project/spec")});
  EXPECT_EQ(run.exit_code, 0);
  // main.c has 5 lines; the ranges 2-3 and 5-5 cover 3 of them, hence 60.0%. A whole-file mapping
  // shows 0 lines in the first list but covers its file fully in the second. gone.c counts 9 lines
  // from its range 1-9 and has no entry under code coverage.
  EXPECT_EQ(run.out,
            "coverage: spec (3 nodes, 3 mapped, 0 exempt)\n"
            "  map-intro: src/main.c (3 lines, precise)\n"
            "  map-detail: src/util.c (0 lines, precise)\n"
            "  map-gone: src/gone.c (9 lines, precise)\n"
            "  unmapped nodes:\n"
            "    detail-p\n"
            "  code coverage:\n"
            "    src/main.c: 60.0% covered (3/5 lines)\n"
            "      COVERED 2-3 (map-intro)\n"
            "      COVERED 5-5 (map-intro)\n"
            "      NOT COVERED 1-1 (1 lines)\n"
            "      NOT COVERED 4-4 (1 lines)\n"
            "    src/util.c: 100.0% covered (1/1 lines)\n"
            "      COVERED 1-1 (map-detail)\n");
}

TEST_F(SpecCommands, ConnectivityPrintsEverySectionThatHasContent) {
  auto run = run_korvane({"connectivity", at("project")});
  EXPECT_EQ(run.exit_code, 0);
  // With 3 nodes there are 3 * 2 = 6 possible directed edges, so one edge gives 1/6 = 0.1667. The
  // edge joins detail and intro; detail-p stands alone as the second component. No bridge section
  // is printed, since no node lies between two others.
  EXPECT_EQ(run.out,
            "connectivity: project\n"
            "  nodes: 3, edges: 1, density: 0.1667\n"
            "  connected components: 2\n"
            "  isolated nodes (1): detail-p\n"
            "  hub nodes (top by degree):\n"
            "    detail (in=0, out=1, total=1)\n"
            "    intro (in=1, out=0, total=1)\n"
            "    detail-p (in=0, out=0, total=0)\n"
            "  relation types:\n"
            "    refines: 1\n"
            "  cycles: none\n");
}

TEST_F(SpecCommands, ConnectivityCyclesAndBridges) {
  tree_.write("c/index.xml", korvane_test::index_file({"c.xml"}));
  // The relations form the cycle a -> b -> a with a tail from b to c, so b is the only way from a
  // to c.
  tree_.write("c/c.xml", korvane_test::spec_file(R"(<pr:p id="a"/><pr:p id="b"/><pr:p id="c"/>)"
                                                  R"(<rel:relation type="precedes" from="a" to="b"/>)"
                                                  R"(<rel:relation type="precedes" from="b" to="a"/>)"
                                                  R"(<rel:relation type="refines" from="b" to="c"/>)",
                                                  R"(spec:index="index.xml")"));
  tree_.write("schemas/relation.xsd", SpecTree::read_file(std::filesystem::path(KORVANE_SOURCE_DIR) /
                                                          "tests/fixtures/spec/schemas/relation.xsd"));
  auto run = run_korvane({"connectivity", at("c")});
  EXPECT_EQ(run.exit_code, 0);
  // Density is 3 of 6 possible edges. One shortest path, a to c, runs through b; divided by the
  // (3-1)*(3-2) = 2 ordered pairs of other nodes this gives the centrality 0.5. The isolated
  // section is left out because every node has an edge, and the cycle is listed once, not once for
  // each starting node.
  EXPECT_EQ(run.out,
            "connectivity: c\n"
            "  nodes: 3, edges: 3, density: 0.5000\n"
            "  connected components: 1\n"
            "  hub nodes (top by degree):\n"
            "    b (in=1, out=2, total=3)\n"
            "    a (in=1, out=1, total=2)\n"
            "    c (in=1, out=0, total=1)\n"
            "  bridge nodes (top by betweenness):\n"
            "    b (centrality=0.5000)\n"
            "  relation types:\n"
            "    precedes: 2\n"
            "    refines: 1\n"
            "  cycles: 1 (1 acyclic violations)\n"
            "    a -> b (types: precedes) [VIOLATION]\n");
}

TEST_F(SpecCommands, SchemaExportsVerbatimOrExplainsWhatIsMissing) {
  auto explicit_dir = run_korvane({"schema", at("schemas")});
  EXPECT_EQ(explicit_dir.exit_code, 0);
  const std::string schema = explicit_dir.out;
  // rfind with position 0 can match only at the very start, so this is a prefix test that does not
  // search the rest of a long text.
  EXPECT_EQ(schema.rfind("# Korvane Schema", 0), 0u);
  EXPECT_NE(schema.find("namespace rel = \"urn:korvane:relation\"\n"), std::string::npos);

  {
    // No directory is given, so the command has to look upward from here; equal output shows that
    // it found the same schemas.
    ScopedCwd cwd(tree_ / "project/spec");  // two levels below schemas/
    EXPECT_EQ(run_korvane({"schema"}).out, schema);
  }
  // Enters project before the schemas are deleted, so the next search begins in a directory that
  // no longer has any above it within the tree.
  ScopedCwd cwd(tree_ / "project");
  std::filesystem::remove_all(tree_ / "schemas");
  // Searching may reach directories above the tree; only check when none holds schemas.
  if (!korvane_spec::discovery::find_schema_dir(tree_.root())) {
    auto missing = run_korvane({"schema"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.err, "error: no schema directory found (looked for schemas/ and .korvane/schemas/)\n");
  }
  // A directory named on the command line is not searched for. A missing one therefore fails as an
  // export error and not with the message about looking for schemas.
  auto unreadable = run_korvane({"schema", at("nowhere")});
  EXPECT_EQ(unreadable.exit_code, 1);
  EXPECT_EQ(unreadable.out, "");
  EXPECT_EQ(unreadable.err.rfind("error: schema export failed: ", 0), 0u) << unreadable.err;
}

TEST_F(SpecCommands, FailuresCarryTheCommandsContext) {
  tree_.write("broken/index.xml", korvane_test::index_file({"m.xml"}));
  // A start tag that is never closed, so the file cannot be parsed at all.
  tree_.write("broken/m.xml", "<spec:korvane");
  auto run = run_korvane({"artifact", at("broken")});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err.rfind("error: ", 0), 0u) << run.err;
  // Checks only the frame "error: ... failed: "; ErrorsAboutAFileNameIt pins down the exact
  // wording for several commands.
  EXPECT_NE(run.err.find("failed: "), std::string::npos) << run.err;
}

TEST_F(SpecCommands, APathWithoutSpecFailsEveryCommand) {
  // A well-formed XML file that belongs to no specification. The directory exists and is not
  // empty, yet it must be answered like a path that does not exist.
  tree_.write("empty/notes.xml", "<notes/>");
  for (const std::string& path : {at("mistyped"), at("empty")}) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"artifact", path},
             {"artifact", "--drift", path},
             {"artifact", "--coverage", path},
             {"artifact", "--fix-node-hash", path},
             {"artifact", "--fix-artifact-hash", path},
             {"connectivity", path},
         }) {
      const auto run = run_korvane(args);
      // args[1] is the option or, for the plain commands, the path, which is enough to tell the
      // rows apart in a failure message.
      EXPECT_EQ(run.exit_code, 1) << args[1];
      EXPECT_EQ(run.out, "") << args[1];
      EXPECT_EQ(run.err, "error: no spec files found at " + path + "\n") << args[1];
    }
  }
}

TEST_F(SpecCommands, RegisteredFilesThatAreMissingAreReportedOrWarned) {
  std::string index = tree_.read("project/spec/index.xml");
  // Replacing zero characters inserts: the new entry lands right before the closing tag, and the
  // rest of the index stays as it was.
  index.replace(index.find("</spec:korvane>"), 0, "<idx:file href=\"gone.xml\"/>\n");
  tree_.write("project/spec/index.xml", index);
  const auto validate = run_korvane({"validate", at("project/spec")});
  EXPECT_EQ(validate.exit_code, 1);
  // The same missing file is judged in two ways. Validate counts it as an error in the
  // specification and exits with 1; drift, further down, warns, skips it and exits with 0.
  EXPECT_NE(validate.out.find("  ERROR: " + at("project/spec/index.xml") +
                              ": registered file \"gone.xml\" is missing or not a regular file\n"),
            std::string::npos)
      << validate.out;

  ::testing::internal::CaptureStderr();
  // This warning goes to the process's real standard error and not to the stream that run_korvane
  // hands back, so it has to be captured around the call.
  const auto drift = run_korvane({"artifact", "--drift", at("project/spec")});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "warning: " + at("project/spec/index.xml") +
                ": registered file \"gone.xml\" is missing or not a regular file; skipped\n");
  EXPECT_EQ(drift.exit_code, 0);
}

TEST_F(SpecCommands, DriftWarnsWhenMappingsCouldNotBeChecked) {
  tree_.write("p/spec/index.xml", korvane_test::index_file({"m.xml"}));
  // The hashes are invented and can match no file. Once src/a.c is found both mappings drift;
  // until then they are unavailable.
  tree_.write("p/spec/m.xml", korvane_test::spec_file(
                                  R"(<art:mapping id="m1"><art:artifact path="src/a.c"><art:range hash="sha256:1"/>)"
                                  R"(</art:artifact></art:mapping>)"
                                  R"(<art:mapping id="m2"><art:artifact path="src/a.c"><art:range hash="sha256:2"/>)"
                                  R"(</art:artifact></art:mapping>)",
                                  R"(spec:index="index.xml")"));
  tree_.write("p/src/a.c", "code\n");
  // From here "." is the spec directory, while src/ lies beside it in p. With "." the artifact
  // paths are tried against this directory only, so the file is not found.
  ScopedCwd cwd(tree_ / "p/spec");
  const auto run = run_korvane({"artifact", "--drift", "."});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out,
            "drift: unknown (2 mappings, 0 drifted)\n"
            "  m1: UNAVAILABLE (artifact file not found: src/a.c)\n"
            "  m2: UNAVAILABLE (artifact file not found: src/a.c)\n");
  // Nothing drifted, so the exit code stays 0. The warning is what tells this result from a real
  // check, and it names the directory that was tried.
  EXPECT_EQ(run.err, "warning: 2 of 2 mappings could not be checked; artifact paths were resolved against " +
                         at("p/spec") + "\n");

  // The same specification by its full path: the search can now climb from p/spec to p, finds
  // src/a.c there and compares the hashes.
  const auto from_above = run_korvane({"artifact", "--drift", at("p/spec")});
  EXPECT_EQ(from_above.out.substr(0, from_above.out.find('\n')), "drift: spec (2 mappings, 2 drifted)");
  EXPECT_EQ(from_above.err, "");

  // Takes the file away and marks p as a repository root. The search then fails in all its places,
  // and the warning has to list them in the order they were tried: the root first, then the spec
  // directory and those above it.
  std::filesystem::remove(tree_ / "p/src/a.c");
  tree_.write("p/.git/HEAD", "");
  const auto with_root = run_korvane({"artifact", "--drift", at("p/spec")});
  EXPECT_EQ(with_root.err, "warning: 2 of 2 mappings could not be checked; artifact paths were resolved against "
                           "the repository root " + at("p") + ", then " + at("p/spec") +
                               " and the directories above it up to /\n");
}

TEST_F(SpecCommands, ArtifactFixWarnsAboutRangesWhoseFileWasNotFound) {
  tree_.write("p/spec/index.xml", korvane_test::index_file({"m.xml"}));
  tree_.write("p/spec/m.xml", korvane_test::spec_file(
                                  R"(<art:mapping id="m1"><art:artifact path="src/a.c">)"
                                  R"(<art:range hash="sha256:placeholder"/><art:range hash="sha256:placeholder"/>)"
                                  R"(</art:artifact></art:mapping>)",
                                  R"(spec:index="index.xml")"));
  tree_.write("p/src/a.c", "code\n");
  ScopedCwd cwd(tree_ / "p/spec");
  const auto run = run_korvane({"artifact", "--fix-artifact-hash", "."});
  EXPECT_EQ(run.exit_code, 0);
  // A file that is not found does not fail the fix: nothing is updated, the exit code is 0, and
  // the warning counts the two ranges, not the one mapping.
  EXPECT_EQ(run.out, "fix-artifact-hash: unknown (1 mappings, 0 updated)\n");
  EXPECT_EQ(run.err, "warning: 2 ranges were not fixed: artifact file not found; artifact paths were resolved against " +
                         at("p/spec") + "\n");

  // The first run left the placeholders in place, so both ranges are still there to be fixed once
  // the full path lets the search reach p/src. m1 is named twice, once for each range.
  const auto from_above = run_korvane({"artifact", "--fix-artifact-hash", at("p/spec")});
  EXPECT_EQ(from_above.out, "fix-artifact-hash: spec (1 mappings, 2 updated)\n  m1: updated\n  m1: updated\n");
  EXPECT_EQ(from_above.err, "");
}

TEST_F(SpecCommands, SchemaWithNoMatchingLayerFails) {
  const auto run = run_korvane({"schema", at("schemas"), "--layer", "nope", "--layer", "nada"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  // The message repeats the requested layers in the order given. One match is enough for success,
  // as the last check shows: "nope" is then passed over without an error.
  EXPECT_EQ(run.err, "error: no layer matched --layer nope, nada\n");
  EXPECT_EQ(run_korvane({"schema", at("schemas"), "--layer", "nope", "--layer", "rel"}).exit_code, 0);
}

TEST_F(SpecCommands, CyclesPrintInTheOrderOfTheirEdges) {
  tree_.write("c/index.xml", korvane_test::index_file({"c.xml"}));
  // The edges run c -> b -> a -> c. They are written neither in alphabetical order nor starting
  // from a, so the order of the output cannot come from the file by chance.
  tree_.write("c/c.xml", korvane_test::spec_file(R"(<pr:p id="a"/><pr:p id="b"/><pr:p id="c"/>)"
                                                  R"(<rel:relation type="refines" from="c" to="b"/>)"
                                                  R"(<rel:relation type="refines" from="b" to="a"/>)"
                                                  R"(<rel:relation type="refines" from="a" to="c"/>)",
                                                  R"(spec:index="index.xml")"));
  const auto run = run_korvane({"connectivity", at("c")});
  // The cycle starts at a and follows the edges; the closing step from b back to a is not printed.
  // Sorting the names would give a -> b -> c, which claims edges that do not exist.
  EXPECT_NE(run.out.find("\n    a -> c -> b (types: refines)\n"), std::string::npos) << run.out;
}

TEST_F(SpecCommands, ErrorsAboutAFileNameIt) {
  // A malformed index named by a back reference.
  tree_.write("i/index.xml", "<spec:korvane");
  // The file itself is fine; its spec:index attribute is what leads the command to the broken
  // index.
  tree_.write("i/a.xml", korvane_test::spec_file("", R"(spec:index="index.xml")"));
  // A registered spec file that doesn't parse.
  tree_.write("s/index.xml", korvane_test::index_file({"bad.xml"}));
  tree_.write("s/bad.xml", "<spec:korvane>");
  // An artifact that isn't UTF-8.
  tree_.write("u/index.xml", korvane_test::index_file({"m.xml"}));
  tree_.write("u/m.xml", korvane_test::spec_file(R"(<art:mapping id="m"><art:artifact path="a.c">)"
                                                  R"(<art:range start-line="1" end-line="1" hash="sha256:placeholder"/>)"
                                                  R"(</art:artifact></art:mapping>)"));
  tree_.write("u/a.c", "\xff\n");
  // A schema that doesn't parse.
  tree_.write("x/schemas/bad.xsd", "<xs:schema");
  // `file` is relative to the tree. The expected start of the error is `prefix`, then the full
  // path, then ": "; the parser's own wording behind it is left open.
  const struct {
    std::vector<std::string> args;
    std::string prefix;
    std::string file;
  } cases[] = {
      {{"connectivity", at("i")}, "error: connectivity analysis failed: XML error: ", "i/index.xml"},
      {{"artifact", "--drift", at("s")}, "error: drift check failed: XML error: ", "s/bad.xml"},
      {{"artifact", "--coverage", at("s")}, "error: coverage analysis failed: XML error: ", "s/bad.xml"},
      {{"artifact", "--fix-artifact-hash", at("u")}, "error: fix-artifact-hash failed: I/O error: ", "u/a.c"},
      {{"schema", at("x/schemas")}, "error: schema export failed: XML processing error: XML parse error: ",
       "x/schemas/bad.xsd"},
  };
  for (const auto& c : cases) {
    const auto run = run_korvane(c.args);
    EXPECT_EQ(run.exit_code, 1) << c.file;
    EXPECT_EQ(run.err.rfind(c.prefix + at(c.file) + ": ", 0), 0u) << run.err;
  }
}

// A standard output whose every write is lost, like a full disk.
class LostOutput : public std::streambuf {
 protected:
  // The class sets up no buffer, so single characters arrive here at once. Returning eof makes the
  // stream set its badbit, the only sign a writer gets.
  int_type overflow(int_type) override { return traits_type::eof(); }
  // Zero characters taken, whatever the length: a longer write fails as a whole. Flushing still
  // succeeds, because the inherited sync reports no error, so the failure shows in the stream's
  // state.
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST_F(SpecCommands, OutputThatCannotBeWrittenFailsEverySpecCommand) {
  tree_.write(".git/HEAD", "");
  // The rows share one tree and run in order. The fix row rewrites hashes, and the drift and
  // coverage rows after it work on the result.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"validate", at("project/spec")},
           {"artifact", at("project/spec")},
           {"artifact", "--fix-node-hash", "--fix-artifact-hash", at("project/spec")},
           {"artifact", "--drift", at("project/spec")},
           {"artifact", "--coverage", at("project/spec")},
           {"connectivity", at("project/spec")},
           {"schema", at("schemas")},
       }) {
    // cli_main_from expects the program name in front, so the arguments are appended behind it.
    std::vector<std::string> argv{"korvane"};
    argv.insert(argv.end(), args.begin(), args.end());
    LostOutput lost;
    std::ostream out(&lost);
    std::istringstream in;
    std::ostringstream err;
    korvane::cli::Console console{in, out, err};
    // All the rows must end with 1 even where the command's own work succeeded, as with a clean
    // drift check. The error text below proves that the code comes from the lost output and not
    // from a finding.
    EXPECT_EQ(korvane::cli::cli_main_from(argv, console), 1) << args[0] << " " << args[1];
    // The sample project has one range in a missing file, the one of map-gone, hence the singular
    // wording. The warning is due even though the output is lost.
    const std::string gone = "warning: 1 range was not fixed: artifact file not found; artifact paths were resolved "
                             "against the repository root " + tree_.root().string() + ", then " + at("project/spec") +
                             " and the directories above it up to /\n";
    // Only the row that fixes artifact hashes gives the warning, and it comes before the write
    // error. For the other rows the write error must be the whole of standard error.
    const bool fixes_artifacts = std::ranges::find(args, "--fix-artifact-hash") != args.end();
    EXPECT_EQ(err.str(), (fixes_artifacts ? gone : "") + "error: failed to write to standard output\n")
        << args[0] << " " << args[1];
  }
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
