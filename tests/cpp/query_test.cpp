/*
 * Checks what evaluating and compiling XPath expressions gives for small XML texts: item counts,
 * string values, serialized fragments and error messages. The helpers count and texts expect
 * success and unpack the answer for their mode, while failure expects an error of the Query kind
 * and returns its message. Tests that need the error object itself, for its engine code or to tell
 * an unbound prefix from other faults, call the evaluator or compiler directly. The tests share no
 * state but a constant fixture, so they can run in any order.
 */
#include "xml/query.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "xml/libxml.hpp"

namespace {
namespace KORVANE_TEST_FILE {

using korvane_xml::error::ErrorKind;
using korvane_xml::query::evaluate_xpath;
using korvane_xml::query::QueryMode;
using korvane_xml::query::QueryOutput;

namespace {

// The prefix app is declared on the root, so queries on this text need no bindings for it. Of the
// three items two are active, which is where the counts 3 and 2 below come from.
const char* const kFixtureA = R"(<root xmlns:app="urn:test:app">
  <app:item id="1" status="active"><app:name>Alpha</app:name></app:item>
  <app:item id="2" status="inactive"><app:name>Beta</app:name></app:item>
  <app:item id="3" status="active"><app:name>Gamma</app:name></app:item>
</root>)";

using Bindings = std::vector<std::pair<std::string, std::string>>;

// Counts the items of the result, not its numeric value: count(//app:item) yields one number and
// so gives 1. An error is recorded as a failure before 0 is returned, so a test that expects 0
// cannot pass by mistake.
std::size_t count(const char* xml, const char* expr, const Bindings& b = {}) {
  auto r = evaluate_xpath(xml, expr, QueryMode::Count, b);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().display());
  return r ? std::get<QueryOutput::Count>(r->value).count : 0;
}

// Takes Text or Xml mode only, since std::get throws when the answer holds another variant.
std::vector<std::string> texts(const char* xml, const char* expr, QueryMode mode = QueryMode::Text) {
  auto r = evaluate_xpath(xml, expr, mode);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().display());
  if (!r) return {};
  if (mode == QueryMode::Xml) return std::get<QueryOutput::Xml>(r->value).fragments;
  return std::get<QueryOutput::Text>(r->value).texts;
}

// Returns an empty string when the evaluation succeeds, so a caller's check on the message fails
// as well.
std::string failure(const char* xml, const char* expr, QueryMode mode = QueryMode::Count) {
  auto r = evaluate_xpath(xml, expr, mode);
  EXPECT_FALSE(r.has_value());
  if (r) return {};
  EXPECT_EQ(r.error().kind(), ErrorKind::Query);
  return r.error().message();
}

using Strings = std::vector<std::string>;

TEST(EvaluateXpath, FixtureACounts) {
  EXPECT_EQ(count(kFixtureA, "//app:item"), 3u);
  // A relative path starts at the document node, whose only element child is root, so app:item
  // finds nothing there.
  EXPECT_EQ(count(kFixtureA, "app:item"), 0u);
  EXPECT_EQ(count(kFixtureA, "count(//app:item)"), 1u);
  EXPECT_EQ(count(kFixtureA, "//app:item[@status='active']"), 2u);
}

TEST(EvaluateXpath, FixtureATexts) {
  EXPECT_EQ(texts(kFixtureA, "count(//app:item)"), Strings{"3"});
  // The parentheses make [2] pick the second of the whole sequence; without them it would mean the
  // second item under each parent.
  EXPECT_EQ(texts(kFixtureA, "(//app:item)[2]/app:name"), Strings{"Beta"});
  // Attribute nodes have no text in this mode, so each gives an empty string; string() is needed
  // to get at the value.
  EXPECT_EQ(texts(kFixtureA, "//app:item/@id"), (Strings{"", "", ""}));
  EXPECT_EQ(texts(kFixtureA, "//app:item/@id/string()"), (Strings{"1", "2", "3"}));
  EXPECT_EQ(texts(kFixtureA, "string(//app:item[1]/@id)"), Strings{"1"});
}

TEST(EvaluateXpath, FixtureAFragmentDeclaresInheritedNamespace) {
  // The item itself does not declare app. The serializer has to add the declaration it inherits
  // from root, or the fragment could not be parsed alone.
  auto xml = texts(kFixtureA, "//app:item[@id='1']", QueryMode::Xml);
  ASSERT_EQ(xml.size(), 1u);
  EXPECT_NE(xml[0].find("urn:test:app"), std::string::npos) << xml[0];
  EXPECT_NE(xml[0].find("Alpha"), std::string::npos);
  EXPECT_EQ(xml[0].find("<?xml"), std::string::npos);
}

TEST(EvaluateXpath, UnboundPrefixIsACompileError) {
  EXPECT_TRUE(failure(kFixtureA, "//bogus:item").starts_with("XPath compile error: ")) ;
  EXPECT_TRUE(failure(kFixtureA, "//app:item[").starts_with("XPath compile error: "));
  EXPECT_TRUE(failure(kFixtureA, "unknown-function(1)").starts_with("XPath compile error: "));
}

TEST(EvaluateXpath, ErrorMessagesByStep) {
  EXPECT_TRUE(failure("<a><b></a>", "//a").starts_with("XML parse error: "));
  // The document is checked before the expression.
  EXPECT_TRUE(failure("<a", "//bogus:x[").starts_with("XML parse error: "));
  EXPECT_TRUE(failure("<a/>", "1 idiv 0").starts_with("XPath execution error: "));
  EXPECT_NE(failure("<a/>", "1 idiv 0").find("FOAR0001"), std::string::npos);
  // A function item compiles and evaluates but fails once its text is wanted. In the next check
  // the 1 is printable, yet one bad item fails the whole call.
  EXPECT_EQ(failure("<a/>", "string#1", QueryMode::Text).rfind("string value error: ", 0), 0u);
  EXPECT_EQ(failure("<a/>", "(1, string#1)", QueryMode::Xml).rfind("string value error: ", 0), 0u);
}

TEST(EvaluateXpath, TextCollectsDescendantTextAndTrims) {
  EXPECT_EQ(texts("<root><p>Hello <b>world</b>!</p></root>", "//p"), Strings{"Hello world!"});
  EXPECT_EQ(texts("<root><p>   word   </p></root>", "//p"), Strings{"word"});
  // Trimming covers the no-break space and the em space too, while the double space between a and
  // b is kept.
  EXPECT_EQ(texts("<root><p>\xC2\xA0 a  b \xE2\x80\x83</p></root>", "//p"), Strings{"a  b"});
  EXPECT_EQ(texts("<root><!--c--><?pi x?><p>t</p></root>", "/root/comment() | /root/processing-instruction()"),
            (Strings{"", ""}));
}

TEST(EvaluateXpath, CommentsAndInstructionsAreNotItems) {
  EXPECT_EQ(count("<root><!-- comment --><?pi data?><item>text</item></root>", "//item"), 1u);
}

TEST(EvaluateXpath, DefaultNamespaceNeedsACallerBinding) {
  const char* xml = R"(<root xmlns="urn:d"><child/></root>)";
  // An unprefixed name means no namespace, whatever default the document declares; binding the
  // empty prefix changes that.
  EXPECT_EQ(count(xml, "/root/child"), 0u);
  EXPECT_EQ(count(xml, "/d:root/d:child", {{"d", "urn:d"}}), 1u);
  EXPECT_EQ(count(xml, "/root/child", {{"", "urn:d"}}), 1u);
  // With two bindings for one prefix the later one wins.
  EXPECT_EQ(count(xml, "/root/child", {{"", "urn:other"}, {"", "urn:d"}}), 1u);
}

TEST(EvaluateXpath, FirstDeclarationOfAPrefixWinsAndCallersOverride) {
  const char* xml = R"(<root xmlns:p="urn:one"><p:a/><inner xmlns:p="urn:two"><p:b/></inner></root>)";
  // p stays bound to urn:one from the root, so the b inside inner, which is in urn:two, is not
  // matched.
  EXPECT_EQ(texts(xml, "//p:*/local-name()"), Strings{"a"});
  EXPECT_EQ(count(xml, "//p:b", {{"p", "urn:two"}}), 1u);
  EXPECT_EQ(count(xml, "//p:a", {{"p", "urn:two"}}), 0u);
  // A caller binding replaces a predeclared prefix too.
  EXPECT_EQ(count("<x:r xmlns:x='urn:x'/>", "/fn:r", {{"fn", "urn:x"}}), 1u);
}

TEST(EvaluateXpath, EmptyResultInEveryMode) {
  EXPECT_EQ(count(kFixtureA, "//nothing"), 0u);
  EXPECT_TRUE(texts(kFixtureA, "//nothing").empty());
  EXPECT_TRUE(texts(kFixtureA, "//nothing", QueryMode::Xml).empty());
}

TEST(EvaluateXpath, XmlModeGivesAtomicsTheirStringValue) {
  EXPECT_EQ(texts(kFixtureA, "(1 + 1, 'x')", QueryMode::Xml), (Strings{"2", "x"}));
  EXPECT_EQ(texts(kFixtureA, "//app:item[1]/@id", QueryMode::Xml), Strings{"id=\"1\""});
}

// Namespace nodes print as the declarations they stand for, the way attributes
// print, and have no text, like attributes.
TEST(EvaluateXpath, NamespaceNodesPrintAsDeclarations) {
  const char* xml = R"(<r xmlns="urn:d&amp;x" xmlns:p="urn:p"><c/></r>)";
  // c declares nothing itself; what is listed is inherited from r, plus the xml prefix that is
  // bound in each document.
  EXPECT_EQ(texts(xml, "/*/*/namespace::*", QueryMode::Xml),
            (Strings{"xmlns:xml=\"http://www.w3.org/XML/1998/namespace\"", "xmlns=\"urn:d&amp;x\"", "xmlns:p=\"urn:p\""}));
  EXPECT_EQ(texts(xml, "/*/namespace::p"), Strings{""});
  EXPECT_EQ(count(xml, "/*/namespace::*"), 3u);
}

TEST(EvaluateXpath, DeepExpressionsAndDocumentsFailCleanly) {
  // Nesting this deep must come back as a compile error and not exhaust the stack.
  std::string deep(20000, '(');
  deep += "1";
  deep += std::string(20000, ')');
  auto r = evaluate_xpath("<a/>", deep, QueryMode::Count);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("XPath compile error: "));

  // As deep as the parser reads, and one level more.
  const auto nested = [](std::size_t depth) {
    std::string out;
    for (std::size_t i = 0; i < depth; ++i) out += "<e>";
    for (std::size_t i = 0; i < depth; ++i) out += "</e>";
    return out;
  };
  // Tests both sides of the limit: kMaxDepth levels are still read, one more is a parse error.
  EXPECT_EQ(count(nested(korvane_xml::libxml::kMaxDepth).c_str(), "//e"), korvane_xml::libxml::kMaxDepth);
  auto d = evaluate_xpath(nested(korvane_xml::libxml::kMaxDepth + 1), "count(//e)", QueryMode::Count);
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().message(), "XML parse error: line 1: elements nest deeper than 10000 levels");
}

// A range under a predicate is streamed now, and then it is the step and memory
// budgets that end it (tested with small budgets beside the engine); here the
// default limits refuse a sequence that would have to be held whole.
TEST(EvaluateXpath, RunawayEvaluationIsStopped) {
  // reverse has to give the last item first, so its input cannot be streamed.
  auto r = evaluate_xpath("<a/>", "count(reverse(1 to 100000000000))", QueryMode::Text);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find("XPDY0130"), std::string::npos);
}

}  // namespace

TEST(CompileXpath, ChecksTheExpressionWithoutADocument) {
  using korvane_xml::query::compile_xpath;
  using korvane_xml::query::is_unbound_prefix;
  struct Case {
    const char* expression;
    Bindings bindings;
    const char* failure;  // start of the message, or null when it compiles
    bool unbound_prefix;
  };
  // fn, xs and math are usable without a binding; app is not.
  const std::vector<Case> cases = {
      {"//item[@id = '1']", {}, nullptr, false},
      {"fn:count(//xs:item) + math:pi()", {}, nullptr, false},
      {"//app:item", {{"app", "urn:test:app"}}, nullptr, false},
      {"//app:item", {}, "XPath compile error: err:XPST0081:", true},
      {"//fn:item", {{"fn", ""}}, "XPath compile error: err:XPST0081:", true},
      {"//item[", {}, "XPath compile error: err:XPST0003:", false},
      // A fault after an unbound prefix is not hidden by it.
      {"//app:item[", {}, "XPath compile error: err:XPST0003:", false},
      // What a prefixed name means depends on the binding a document gives it.
      {"app:count(//item)", {}, "XPath compile error: err:XPST0081:", true},
      {"unknown-function(1)", {}, "XPath compile error: err:XPST0017:", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    auto checked = compile_xpath(c.expression, c.bindings);
    if (!c.failure) {
      EXPECT_TRUE(checked) << checked.error().display();
      continue;
    }
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().kind(), ErrorKind::Query);
    EXPECT_TRUE(checked.error().message().starts_with(c.failure)) << checked.error().message();
    EXPECT_EQ(is_unbound_prefix(checked.error()), c.unbound_prefix);
  }
}

TEST(CompileXpath, OnlyAnUnboundPrefixCountsAsOne) {
  using korvane_xml::error::Error;
  using korvane_xml::query::is_unbound_prefix;
  // The fixture declares only app, so other is unbound here, and evaluation must mark the error
  // just as compiling does.
  auto evaluated = evaluate_xpath(kFixtureA, "//other:item", QueryMode::Count);
  ASSERT_FALSE(evaluated);
  EXPECT_TRUE(is_unbound_prefix(evaluated.error()));
  // These errors are built from text alone and carry no engine code, so even a message that names
  // XPST0081 does not count.
  EXPECT_FALSE(is_unbound_prefix(Error::query("XPath execution error: err:XPST0081: no namespace")));
  EXPECT_FALSE(is_unbound_prefix(Error::xml_parse("XPath compile error: err:XPST0081: no namespace")));
  EXPECT_FALSE(is_unbound_prefix(Error::query("XPath compile error: err:XPST00810: other")));
  // The engine's code decides, never the text.
  EXPECT_FALSE(is_unbound_prefix(Error::query("XPath compile error: err:XPST0081: no namespace")));
  EXPECT_TRUE(is_unbound_prefix(Error::query("text", korvane_xml::xpath::XPathError{"XPST0081", "no namespace"})));
}

TEST(EvaluateXpathErrors, CarryTheEngineCodeBesideTheText) {
  struct Case {
    const char* expression;
    QueryMode mode;
    const char* code;
    const char* message;
  };
  // Messages are compared whole. The offset 7 is the length of //item[, where the parser ran out
  // of input.
  const std::vector<Case> cases = {
      {"//item[", QueryMode::Count, "XPST0003",
       "XPath compile error: err:XPST0003: unexpected token at offset 7 (found end of expression)"},
      {"1 idiv 0", QueryMode::Count, "FOAR0001", "XPath execution error: err:FOAR0001: integer division by zero"},
      {"string#1", QueryMode::Text, "FOTY0014",
       "string value error: err:FOTY0014: a function item has no string value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    auto r = evaluate_xpath("<a/>", c.expression, c.mode);
    ASSERT_FALSE(r);
    ASSERT_TRUE(r.error().xpath_error().has_value());
    EXPECT_EQ(r.error().xpath_error()->code, c.code);
    EXPECT_EQ(r.error().message(), c.message);
  }
}

}  // namespace KORVANE_TEST_FILE
}  // namespace
