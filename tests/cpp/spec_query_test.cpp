/*
 * Runs XPath queries over whole spec trees on disk and checks the result in its three shapes: a
 * count, texts and XML fragments. Tests of the fixture class share one copied project, while the
 * others write small trees of an index and its content files. Both kinds go through the same call,
 * which takes a directory, an expression and a mode, and returns either a result or an error.
 */
#include "spec/query.hpp"

#include <gtest/gtest.h>

#include "support/spec_tree.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace {

namespace query = korvane_spec::query;
using korvane_spec::ErrorKind;
using korvane_test::index_file;
using korvane_test::spec_file;
using korvane_test::SpecTree;
using query::QueryMode;
using query::QueryResult;

class ProjectQuery : public ::testing::Test {
 protected:
  void SetUp() override { t.copy_fixture("spec/project"); }
  // The result is returned unopened, so that a test can look at the error as well as the value.
  korvane_spec::Result<QueryResult> run(std::string_view xpath, QueryMode mode) {
    return query::execute_query(t / "spec", xpath, mode);
  }
  SpecTree t;
};

TEST_F(ProjectQuery, LayerPrefixesNeedNoBindings) {
  EXPECT_EQ(run("//rel:relation", QueryMode::Count).value(), (QueryResult{QueryResult::Count{1}}));
  // The expression yields a number, not nodes, and text mode gives it as the string "3".
  EXPECT_EQ(run("count(//art:mapping)", QueryMode::Text).value(), (QueryResult{QueryResult::Text{{"3"}}}));
  // The run of three spaces shows that text is returned without collapsing whitespace.
  EXPECT_EQ(run("//pr:section[@id='intro']/pr:p", QueryMode::Text).value(),
            (QueryResult{QueryResult::Text{{"The tool reads   numbers."}}}));
  // The document elements are gone: content hangs directly under the root.
  EXPECT_EQ(run("/cmb:spec/spec:korvane", QueryMode::Count).value(), (QueryResult{QueryResult::Count{0}}));
  EXPECT_EQ(run("/cmb:spec/@spec:index", QueryMode::Count).value(), (QueryResult{QueryResult::Count{0}}));
}

TEST_F(ProjectQuery, XmlFragmentsStandAlone) {
  const auto result = run("//pr:p[@id='detail-p']", QueryMode::Xml).value();
  const auto& fragments = std::get<QueryResult::Xml>(result.value).fragments;
  ASSERT_EQ(fragments.size(), 1u);
  // The fragment has to carry its own namespace declaration, or the pr prefix would be unbound
  // once it is cut out of the document.
  EXPECT_NE(fragments[0].find("urn:korvane:prose"), std::string::npos) << fragments[0];
  EXPECT_NE(fragments[0].find("Each number is added."), std::string::npos) << fragments[0];
}

TEST_F(ProjectQuery, EvaluationFailuresAreXmlProcessing) {
  // The prefix bogus is bound nowhere, so the expression already fails to compile; the display
  // text nests each stage's prefix in front of the cause.
  const auto result = run("//bogus:item", QueryMode::Count);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::XmlProcessing);
  EXPECT_TRUE(result.error().display().starts_with("XML processing error: XPath query error: XPath compile error: "))
      << result.error().display();
}

TEST(ExecuteQuery, NoSpecAndRepeatedFiles) {
  SpecTree t;
  // A tree without any index is an error, not a count of zero.
  const auto none = query::execute_query(t.root(), "//*", QueryMode::Count);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "discovery error: no specs found");

  t.write("shared.xml", spec_file("<pr:p id='a'/>"));
  t.write("one/index.xml", index_file({"../shared.xml"}));
  t.write("two/index.xml", index_file({"../shared.xml"}));
  // shared.xml holds one paragraph but is listed by two indexes, and it is counted once for each:
  // 1 + 1 = 2.
  EXPECT_EQ(query::execute_query(t.root(), "//pr:p", QueryMode::Count).value(), (QueryResult{QueryResult::Count{2}}));
}

TEST(ExecuteQuery, ContentInANamespaceOfItsDocumentElementStaysQueryable) {
  SpecTree t;
  t.write("index.xml", index_file({"x.xml"}));
  // The prefix x is declared on the document element alone, which is dropped from the queried
  // tree, so its binding has to survive that element.
  t.write("x.xml", R"(<spec:korvane xmlns:spec="urn:korvane:spec" xmlns:x="urn:other"><x:thing>t</x:thing></spec:korvane>)");
  EXPECT_EQ(query::execute_query(t.root(), "//x:thing", QueryMode::Text).value(),
            (QueryResult{QueryResult::Text{{"t"}}}));
}

// A CDATA section and the text around it are one text node, as in the data
// model and as a repository query of the same document sees them.
TEST(ExecuteQuery, TextAndCdataAreOneTextNode) {
  SpecTree t;
  t.write("index.xml", index_file({"x.xml"}));
  t.write("x.xml", spec_file(R"(<pr:p id="x">a<![CDATA[b<]]>c</pr:p>)"));
  const auto run = [&](std::string_view xpath, QueryMode mode) { return query::execute_query(t.root(), xpath, mode).value(); };
  EXPECT_EQ(run(R"(//pr:p[@id="x"]/text())", QueryMode::Count), (QueryResult{QueryResult::Count{1}}));
  EXPECT_EQ(run(R"(//pr:p[text()='ab<c'])", QueryMode::Count), (QueryResult{QueryResult::Count{1}}));
  // In XML mode the merged text is escaped again, so the "<" from the CDATA section appears as an
  // entity.
  EXPECT_EQ(run(R"(//pr:p[@id="x"]/text())", QueryMode::Xml), (QueryResult{QueryResult::Xml{{"ab&lt;c"}}}));
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
