/*
 * Checks the XML report that joins a spec's mappings with the source lines they point to. A test
 * writes a small tree to disk, passes the mappings file to build_doc_report, and compares the
 * returned text, where a mapping's doc:drift element comes before its doc:fragment elements. The
 * first tests fix which lines are shown and how they are escaped. The later ones fix which files
 * may be read at all, with and without a repository root. The final test covers the text helpers
 * for attributes, escaping and languages.
 */
#include <gtest/gtest.h>

#include "cli/doc.hpp"
#include "support/scoped_cwd.hpp"
#include "support/spec_tree.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace {

using korvane::doc::build_doc_report;
using korvane_test::SpecTree;

constexpr std::string_view kHead = "<doc:report xmlns:doc=\"urn:korvane:doc\">\n";
constexpr std::string_view kTail = "</doc:report>\n";

// Wraps the mappings in a root element that binds the spec: and art: prefixes they use. The view
// is copied into a string first because the + operator needs one.
std::string mappings_file(std::string_view body) {
  return "<spec:korvane xmlns:spec=\"urn:korvane:spec\" xmlns:art=\"urn:korvane:artifact\">\n" + std::string(body) +
         "\n</spec:korvane>\n";
}

// A repository (a .git entry) with a spec and a five-line source file.
struct Repo {
  SpecTree tree;
  Repo() {
    tree.write(".git/HEAD", "ref: refs/heads/main\n");
    tree.write("src/a.py", "one\ntwo\r\nthree\nfour\nfive\n");
  }
  // A later call on the same Repo writes the same spec/mappings.xml again, so its report shows
  // just the mappings of that call.
  std::string report(std::string_view mappings) {
    const auto file = tree.write("spec/mappings.xml", mappings_file(mappings));
    return build_doc_report(tree / "spec", {file}, tree.root());
  }
};

TEST(DocReport, FragmentsByRange) {
  struct Case {
    std::string_view label;
    std::string_view ranges;  // art:range elements inside the artifact
    std::string_view fragments;
  };
  const Case cases[] = {
      {"lines", R"(<art:range start-line="2" end-line="3"/>)",
       "  <doc:fragment mapping=\"m\" path=\"src/a.py\" language=\"python\" start=\"2\" end=\"3\">\n"
       "    2 | two\n    3 | three\n</doc:fragment>\n"},
      {"no numbers: whole file", R"(<art:range hash="x"/>)",
       "  <doc:fragment mapping=\"m\" path=\"src/a.py\" language=\"python\">\n"
       "    1 | one\n    2 | two\n    3 | three\n    4 | four\n    5 | five\n</doc:fragment>\n"},
      {"start only: whole file with start", R"(<art:range start-line="4"/>)",
       "  <doc:fragment mapping=\"m\" path=\"src/a.py\" language=\"python\" start=\"4\">\n"
       "    1 | one\n    2 | two\n    3 | three\n    4 | four\n    5 | five\n</doc:fragment>\n"},
      {"inverted", R"(<art:range start-line="3" end-line="1"/>)", ""},
      {"cut at the end, start 0 as 1", R"(<art:range start-line="0" end-line="99"/>)",
       "  <doc:fragment mapping=\"m\" path=\"src/a.py\" language=\"python\" start=\"0\" end=\"99\">\n"
       "    1 | one\n    2 | two\n    3 | three\n    4 | four\n    5 | five\n</doc:fragment>\n"},
      {"past the end", R"(<art:range start-line="7" end-line="9"/>)", ""},
  };
  for (const Case& c : cases) {
    Repo repo;
    const std::string mapping = "<art:mapping id=\"m\"><art:spec-ref node=\"n\"/><art:artifact path=\"src/a.py\">" +
                                std::string(c.ranges) + "</art:artifact></art:mapping>";
    // The whole report is compared, so a case with empty fragments also proves that the drift
    // element is still written when no source is shown.
    EXPECT_EQ(repo.report(mapping), std::string(kHead) + "  <doc:drift mapping=\"m\" node=\"n\" status=\"unknown\"/>\n" +
                                        std::string(c.fragments) + std::string(kTail))
        << c.label;
  }
}

TEST(DocReport, MappingsThatGiveNothing) {
  Repo repo;
  EXPECT_EQ(repo.report(""), std::string(kHead) + std::string(kTail));
  // A mapping without an id and an artifact without a path leave no trace, not even a drift
  // element.
  const std::string dropped = repo.report(
      R"(<art:mapping><art:spec-ref node="n"/><art:artifact path="src/a.py"/></art:mapping>
         <art:mapping id="no-path"><art:spec-ref node="n"/><art:artifact/></art:mapping>)");
  EXPECT_EQ(dropped, std::string(kHead) + std::string(kTail));
  // A path that names no existing file is different: the mapping keeps its drift element and just
  // lacks the fragment.
  const std::string missing = repo.report(
      R"(<art:mapping id="gone"><art:spec-ref node="n"/><art:artifact path="src/none.py"/></art:mapping>)");
  EXPECT_EQ(missing, std::string(kHead) + "  <doc:drift mapping=\"gone\" node=\"n\" status=\"unknown\"/>\n" +
                         std::string(kTail));
}

TEST(DocReport, ScanIsTextualAndEscapesOnce) {
  Repo repo;
  repo.tree.write("src/x&amp;y.sh", "echo <hi>\n");  // the name as written, entity and all
  // The mapping stands inside an XML comment and is still reported, because the scan does not
  // parse the file as XML.
  const std::string report = repo.report(
      R"(<!-- <art:mapping id="c" data-x="1"><art:spec-ref node="q"/><art:artifact path="src/x&amp;y.sh"/></art:mapping> -->)");
  EXPECT_NE(report.find("<doc:drift mapping=\"c\" node=\"q\" status=\"unknown\"/>"), std::string::npos) << report;
  // The path keeps its entity reference, escaped once more.
  EXPECT_NE(report.find("path=\"src/x&amp;amp;y.sh\" language=\"bash\">\n    1 | echo &lt;hi&gt;\n"), std::string::npos) << report;
}

TEST(DocReport, ControlCharactersInSourceAreReplaced) {
  Repo repo;
  constexpr char kSource[] = "form\ffeed\n\x1b[31mred\n nul\0here\n";
  // The length is passed because the text has a NUL in the middle; minus one leaves out the
  // literal's own terminator.
  repo.tree.write("src/a.py", std::string(kSource, sizeof kSource - 1));
  const std::string report = repo.report(
      R"(<art:mapping id="m"><art:spec-ref node="n"/><art:artifact path="src/a.py"/></art:mapping>)");
  // Each control character becomes U+FFFD, the bytes EF BF BD. The literal is split before "feed"
  // because f and e are hex digits and would be read as part of the \xBD escape.
  EXPECT_NE(report.find("    1 | form\xEF\xBF\xBD" "feed\n    2 | \xEF\xBF\xBD[31mred\n    3 |  nul\xEF\xBF\xBDhere\n"),
            std::string::npos)
      << report;
  // The cast matters where char is signed: the bytes of U+FFFD would be negative there and fail
  // the comparison with 0x20.
  for (const char c : report) EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\n') << int(c);
}

TEST(DocReport, ArtifactsOutsideTheRepositoryAreNotRead) {
  Repo repo;
  SpecTree outside;
  const auto secret = outside.write("key.pem", "PRIVATE KEY\n");
  // The same outside file is named in three ways: by its absolute path, by a relative path that
  // climbs out of the repository, and by a run of .. steps put before the absolute path.
  const std::string paths[] = {secret.string(), std::filesystem::relative(secret, repo.tree.root()).string(),
                               "../../../../../../../.." + secret.string()};
  for (const std::string& path : paths) {
    const std::string report = repo.report("<art:mapping id=\"m\"><art:spec-ref node=\"n\"/><art:artifact path=\"" + path +
                                           "\"/></art:mapping>");
    EXPECT_EQ(report.find("PRIVATE KEY"), std::string::npos) << path;
    EXPECT_EQ(report.find("<doc:fragment"), std::string::npos) << path << report;
  }
}

// Without a repository the project is the directory that holds the spec's korvane/
// folder: its files are shown, a file above it is not.
TEST(DocReport, WithoutRepositoryTheProjectDirectoryIsTheLimit) {
  SpecTree tree;
  tree.write("proj/src/in.c", "inside\n");
  tree.write("out.c", "outside\n");
  // Three steps up from proj/korvane/demo is the tree's root, where out.c lies. Read from the
  // spec's directory the path does name a real file, so its absence from the report is not due to
  // a missing file.
  const auto file = tree.write("proj/korvane/demo/mappings.xml", mappings_file(
      R"(<art:mapping id="in"><art:spec-ref node="n"/><art:artifact path="src/in.c"/></art:mapping>
         <art:mapping id="out"><art:spec-ref node="n"/><art:artifact path="../../../out.c"/></art:mapping>)"));
  const std::string report = build_doc_report(tree / "proj/korvane/demo", {file}, std::nullopt);
  EXPECT_NE(report.find("    1 | inside\n"), std::string::npos) << report;
  EXPECT_EQ(report.find("outside"), std::string::npos) << report;
}

// A spec downloaded into a home directory and rendered from there: whether or not the
// home directory is a repository, the page shows no file outside the spec's project
// and no hidden file nor any below a hidden directory, and such a mapping's status
// is "unavailable".
TEST(DocReport, SourcesStayInTheSpecsProjectAndAwayFromHiddenNames) {
  for (const bool home_is_a_repository : {false, true}) {
    SpecTree home;
    if (home_is_a_repository) home.write(".git/HEAD", "ref: refs/heads/main\n");
    const auto key = home.write(".ssh/id_rsa", "PRIVATE KEY\n");
    home.write("Downloads/proj/src/ok.c", "shown\n");
    home.write("Downloads/proj/.config/token", "TOKEN\n");
    home.write("Downloads/proj/.env", "PASSWORD\n");
    home.write("Downloads/proj/spec/index.xml", korvane_test::index_file({"m.xml"}));
    // From Downloads/proj, up2 reaches the key and abs names it directly. The entries hidden and
    // dotfile stay inside the project and are refused for their names alone. The mapping second
    // pairs an allowed file with a refused one.
    const auto file = home.write("Downloads/proj/spec/m.xml", mappings_file(
        R"(<art:mapping id="ok"><art:spec-ref node="n"/><art:artifact path="src/ok.c"/></art:mapping>
           <art:mapping id="up1"><art:spec-ref node="n"/><art:artifact path="../.ssh/id_rsa"/></art:mapping>
           <art:mapping id="up2"><art:spec-ref node="n"/><art:artifact path="../../.ssh/id_rsa"/></art:mapping>
           <art:mapping id="abs"><art:spec-ref node="n"/><art:artifact path=")" + key.string() + R"("/></art:mapping>
           <art:mapping id="hidden"><art:spec-ref node="n"/><art:artifact path=".config/token"/></art:mapping>
           <art:mapping id="dotfile"><art:spec-ref node="n"/><art:artifact path=".env"/></art:mapping>
           <art:mapping id="second"><art:spec-ref node="n"/><art:artifact path="src/ok.c"/>
             <art:artifact path="../.ssh/id_rsa"/></art:mapping>)"));
    const korvane::testing::ScopedCwd in_home(home.root());
    const std::optional<std::filesystem::path> root =
        home_is_a_repository ? std::optional(home.root()) : std::nullopt;
    // The spec path is relative and resolves because the working directory was set to home just
    // above. The root is the whole home directory in one round and absent in the other, and the
    // expected report is the same.
    const std::string report = build_doc_report("Downloads/proj/spec", {file}, root);
    EXPECT_EQ(report.find("PRIVATE KEY"), std::string::npos) << report;
    EXPECT_EQ(report.find("TOKEN"), std::string::npos) << report;
    EXPECT_EQ(report.find("PASSWORD"), std::string::npos) << report;
    EXPECT_NE(report.find("  <doc:drift mapping=\"ok\" node=\"n\" status=\"clean\"/>\n"
                          "  <doc:fragment mapping=\"ok\" path=\"src/ok.c\" language=\"\">\n    1 | shown\n"),
              std::string::npos)
        << report;
    // One refused artifact is enough to make a mapping unavailable: second is listed here although
    // its first artifact is the file that ok shows.
    for (const char* id : {"up1", "up2", "abs", "hidden", "dotfile", "second"}) {
      EXPECT_NE(report.find("<doc:drift mapping=\"" + std::string(id) + "\" node=\"n\" status=\"unavailable\"/>"),
                std::string::npos)
          << id << " " << home_is_a_repository << "\n" << report;
    }
  }
}

TEST(DocText, AttributesEscapingAndLanguages) {
  using korvane::doc::extract_xml_attr;
  EXPECT_EQ(extract_xml_attr(R"(<a data-id="x" id="y">)", "id"), "x");  // a plain substring search
  EXPECT_EQ(extract_xml_attr(R"(<a id='s' b="d">)", "id"), "s");
  // Without a closing quote there is no value, rather than one that runs to the end of the text.
  EXPECT_EQ(extract_xml_attr(R"(<a id="open>)", "id"), std::nullopt);
  EXPECT_EQ(extract_xml_attr(R"(<a id="a&amp;b">)", "id"), "a&amp;b");
  EXPECT_EQ(korvane::doc::xml_escape(R"(a&b<c>"d"'e)"), "a&amp;b&lt;c&gt;&quot;d&quot;'e");
  // U+FFFE and U+FFFF are not allowed in XML 1.0 and are replaced by U+FFFD. Tab, CR and LF are
  // the control characters it permits, so they stay.
  EXPECT_EQ(korvane::doc::xml_safe("ok\t\r\n\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD"),
            "ok\t\r\n\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(korvane::doc::language_for("a/b.rs"), "rust");
  EXPECT_EQ(korvane::doc::language_for("b.xslt"), "xml");
  // The extension is matched by case, so RS is unknown although rs is Rust, and unknown gives an
  // empty string.
  EXPECT_EQ(korvane::doc::language_for("b.RS"), "");
  EXPECT_EQ(korvane::doc::language_for("Makefile"), "");
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
