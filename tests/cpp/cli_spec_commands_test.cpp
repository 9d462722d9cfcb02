// The specification commands end to end, on the sample project under tests/fixtures/spec.
#include <gtest/gtest.h>

#include <string>

#include "support/cli_runner.hpp"
#include "support/scoped_cwd.hpp"
#include "spec/discovery.hpp"
#include "support/spec_tree.hpp"

using korvane::testing::run_korvane;
using korvane::testing::ScopedCwd;
using korvane_test::SpecTree;

namespace {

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
  tree_.write("bad/a.xml", korvane_test::spec_file(R"(<pr:p id="x"/><pr:p id="x"/>)"
                                                    R"(<rel:relation type="refines" from="x" to="nope"/>)",
                                                    R"(spec:index="index.xml")"));
  auto bad = run_korvane({"validate", at("bad")});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.err, "") << "findings are no failure: no error line";
  EXPECT_EQ(bad.out.substr(0, bad.out.find('\n')), "validate: bad (2 files)");
  EXPECT_NE(bad.out.find("\n  ERROR: "), std::string::npos);
  EXPECT_EQ(bad.out.find("OK (no structural errors)"), std::string::npos);
}

TEST_F(SpecCommands, ArtifactListingPrintsMappingsRangesAndHashes) {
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

  ScopedCwd cwd(tree_ / "project/spec");
  EXPECT_EQ(run_korvane({"artifact", "."}).out, "artifact: unknown" + expected_body);
}

TEST_F(SpecCommands, ArtifactRangesWithoutHashOrEndLine) {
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
  EXPECT_EQ(clean.out, "drift: spec (3 mappings, 0 drifted)\n  map-intro: OK\n  map-detail: OK\n  map-gone: OK\n");

  std::string prose = tree_.read("project/spec/prose.xml");
  prose.replace(prose.find("numbers"), 7, "digits");
  tree_.write("project/spec/prose.xml", prose);
  tree_.write("project/src/util.c", "changed\n");
  auto drifted = run_korvane({"artifact", "--drift", at("project/spec")});
  EXPECT_EQ(drifted.exit_code, 1);
  EXPECT_EQ(drifted.err, "");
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
  tree_.write("c/c.xml", korvane_test::spec_file(R"(<pr:p id="a"/><pr:p id="b"/><pr:p id="c"/>)"
                                                  R"(<rel:relation type="precedes" from="a" to="b"/>)"
                                                  R"(<rel:relation type="precedes" from="b" to="a"/>)"
                                                  R"(<rel:relation type="refines" from="b" to="c"/>)",
                                                  R"(spec:index="index.xml")"));
  tree_.write("schemas/relation.xsd", SpecTree::read_file(std::filesystem::path(KORVANE_SOURCE_DIR) /
                                                          "tests/fixtures/spec/schemas/relation.xsd"));
  auto run = run_korvane({"connectivity", at("c")});
  EXPECT_EQ(run.exit_code, 0);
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
  EXPECT_EQ(schema.rfind("# Korvane Schema", 0), 0u);
  EXPECT_NE(schema.find("namespace rel = \"urn:korvane:relation\"\n"), std::string::npos);

  {
    ScopedCwd cwd(tree_ / "project/spec");  // two levels below schemas/
    EXPECT_EQ(run_korvane({"schema"}).out, schema);
  }
  ScopedCwd cwd(tree_ / "project");
  std::filesystem::remove_all(tree_ / "schemas");
  // Searching may reach directories above the tree; only check when none holds schemas.
  if (!korvane_spec::discovery::find_schema_dir(tree_.root())) {
    auto missing = run_korvane({"schema"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.err, "error: no schema directory found (looked for schemas/ and .korvane/schemas/)\n");
  }
  auto unreadable = run_korvane({"schema", at("nowhere")});
  EXPECT_EQ(unreadable.exit_code, 1);
  EXPECT_EQ(unreadable.out, "");
  EXPECT_EQ(unreadable.err.rfind("error: schema export failed: ", 0), 0u) << unreadable.err;
}

TEST_F(SpecCommands, FailuresCarryTheCommandsContext) {
  tree_.write("broken/index.xml", korvane_test::index_file({"m.xml"}));
  tree_.write("broken/m.xml", "<spec:korvane");
  auto run = run_korvane({"artifact", at("broken")});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err.rfind("error: ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find("failed: "), std::string::npos) << run.err;
}

}  // namespace
