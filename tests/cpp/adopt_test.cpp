/*
 * Checks how adopt gets its texts and changes files: text is extracted from the guidance by id,
 * placeholders are filled with a project name, and a marked block is added to or replaced in an
 * agent file. Some tests read the built-in guidance and schemas, so they also pin the content
 * shipped there; others pass small strings of their own. The yes/no question is driven through
 * string streams in place of a terminal.
 */
#include "cli/adopt.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

namespace {
namespace KORVANE_TEST_FILE {

namespace {

using namespace korvane::adopt;

TEST(AdoptGuidance, WorkflowTextIsAMarkdownSectionEndingInANewline) {
  const auto workflow = extract_from_guidance("agent-workflow-instructions");
  ASSERT_TRUE(workflow);
  EXPECT_TRUE(workflow->starts_with("## Korvane Development Workflow\n"));
  EXPECT_TRUE(workflow->ends_with("\n"));
  EXPECT_EQ(workflow->find("{{"), std::string::npos);
  // The text already ends in a newline, so the closing marker follows it directly and still starts
  // its own line.
  EXPECT_EQ(workflow_block(), std::string(kOpenMarker) + "\n" + *workflow + std::string(kCloseMarker) + "\n");
}

TEST(AdoptGuidance, SkillsAreDiscoveredInOrderAndHoldOnlyTheProjectPlaceholder) {
  const std::vector<std::string> expected{"skill-korvane-onboard", "skill-korvane-review-artifacts"};
  ASSERT_EQ(discover_skills(), expected);
  const std::regex placeholder(R"(\{\{[^}]*\}\})");
  for (const std::string& id : expected) {
    const auto text = extract_from_guidance(id);
    ASSERT_TRUE(text) << id;
    // A set folds repeats, so each skill must use the project placeholder at least once and no
    // other.
    std::set<std::string> found;
    for (auto it = std::sregex_iterator(text->begin(), text->end(), placeholder); it != std::sregex_iterator(); ++it)
      found.insert(it->str());
    EXPECT_EQ(found, std::set<std::string>{"{{PROJECT_NAME}}"}) << id;
    EXPECT_EQ(fill_project_name(*text, "demo").find("{{"), std::string::npos) << id;
  }
}

TEST(AdoptGuidance, XmlTemplatesTakeAnyProjectName) {
  constexpr std::string_view text = "<!-- the {{PROJECT_NAME}} spec -->\n<r a=\"{{PROJECT_NAME}}\"><!-- x --></r>";
  // Inside a comment, where XML forbids two hyphens in a row, a space goes between adjacent ones:
  // three trailing hyphens become "- - -". Other characters stay raw there, while the attribute
  // value gets entities and keeps its hyphens.
  const std::pair<std::string, std::string> cases[] = {
      {"demo", "<!-- the demo spec -->\n<r a=\"demo\"><!-- x --></r>"},
      {"R&D \"x\" <y>", "<!-- the R&D \"x\" <y> spec -->\n<r a=\"R&amp;D &quot;x&quot; &lt;y&gt;\"><!-- x --></r>"},
      {"a--b---", "<!-- the a- -b- - - spec -->\n<r a=\"a--b---\"><!-- x --></r>"},
  };
  for (const auto& [name, filled] : cases) EXPECT_EQ(fill_xml_template(text, name), filled) << name;
}

TEST(AdoptGuidance, ExtractionIsATextSearch) {
  // Not well-formed, as the node ab is never closed, so an XML parser would reject it; the search
  // goes by text alone.
  constexpr std::string_view guidance =
      "<llm:node ref=\"a\"><![CDATA[\nfirst\n]]></llm:node><llm:node ref=\"ab\"><![CDATA[x]]>"
      "<llm:node ref=\"skill-one\"><![CDATA[\n\nkept]]><llm:node ref=\"skill-two\">";
  EXPECT_EQ(extract_node(guidance, "a"), "first\n");
  EXPECT_EQ(extract_node(guidance, "ab"), "x");
  EXPECT_EQ(extract_node(guidance, "skill-one"), "\nkept");  // one leading newline dropped
  EXPECT_EQ(extract_node(guidance, "skill-two"), std::nullopt);  // no character data after it
  // The whole id must match: b is not found inside ab.
  EXPECT_EQ(extract_node(guidance, "b"), std::nullopt);
  // Ids are listed by their skill- prefix, even skill-two, which has no text to extract.
  EXPECT_EQ(discover_skill_ids(guidance), (std::vector<std::string>{"skill-one", "skill-two"}));
}

TEST(AdoptGuidance, BuiltinFilesAreAllThere) {
  ASSERT_EQ(builtin_schemas().size(), 12u);
  EXPECT_EQ(builtin_schemas().front().name, "artifact.xsd");
  EXPECT_EQ(builtin_schemas().back().name, "terminology.xsd");
  for (const auto name : {"catalog.xml", "postprocess.xslt", "index.xml", "revision.xml", "guidance.xml"})
    EXPECT_FALSE(builtin_file(name).empty()) << name;
  EXPECT_TRUE(builtin_file("guidance.xml").find("]]>]]>") == std::string_view::npos);
}

TEST(AdoptAgentFile, MarkedTextAndAmendment) {
  const std::string block = "<!-- korvane:adopt -->\nnew\n<!-- /korvane:adopt -->\n";
  struct Case {
    std::string text;
    std::optional<std::string> marked;
    std::string amended;
  };
  // Without a complete block, trailing whitespace is cut to one newline and the new block is
  // appended. A complete one is replaced together with the newline after its closing marker: the
  // fifth case ends in the block and z, with no blank line between.
  const Case cases[] = {
      {"", std::nullopt, "\n" + block},
      {"notes\n\n \t\n", std::nullopt, "notes\n" + block},
      {"a\n<!-- korvane:adopt -->\nold\n<!-- /korvane:adopt -->\nb\n", "old\n", "a\n" + block + "b\n"},
      {"<!-- korvane:adopt -->old<!-- /korvane:adopt -->", "old", block},
      // A closing marker before the opening one does not close the block.
      {"x <!-- /korvane:adopt -->\n<!-- korvane:adopt -->\nold\n<!-- /korvane:adopt -->\nz",
       "old\n", "x <!-- /korvane:adopt -->\n" + block + "z"},
      {"x <!-- /korvane:adopt -->\n<!-- korvane:adopt -->\nold\n", std::nullopt,
       "x <!-- /korvane:adopt -->\n<!-- korvane:adopt -->\nold\n" + block},
  };
  for (const Case& c : cases) {
    const auto marked = marked_text(c.text);
    EXPECT_EQ(marked ? std::optional<std::string>(*marked) : std::nullopt, c.marked) << c.text;
    EXPECT_EQ(amend_text(c.text, block), c.amended) << c.text;
  }
}

TEST(AdoptSkills, AnswersToTheQuestion) {
  // An empty line and the end of input both take the default, yes; yep does not count as yes.
  const std::pair<std::string, bool> cases[] = {
      {"Y\n", true}, {"  yes \n", true}, {"\n", true}, {"", true},
      {"n\n", false}, {"no\n", false}, {"yep\n", false},
  };
  for (const auto& [answer, accepted] : cases) {
    std::istringstream in(answer);
    std::ostringstream out, err;
    korvane::cli::Console console{in, out, err};
    EXPECT_EQ(ask_skills(console), accepted) << answer;
    EXPECT_EQ(err.str(), "Generate Claude Code skills? [Y/n] ");
  }
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
