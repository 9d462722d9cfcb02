// Path expressions against libxml2's own XPath 1.0 evaluator over the same
// tree: the same nodes, in the same order, whether the engine builds the
// sequence, counts it or joins its string values.
#include <libxml/xpath.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "xml/libxml.hpp"
#include "xml/xpath/xpath.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace xp = korvane_xml::xpath;

namespace {

const char* const kDoc = R"(<r>
 <s a="s1"><h a="h">T1</h><d><d><d><p a="p">X1</p></d></d></d><t/></s>
 <s a="s2"><h>T2</h><!--c--><d><p>X2<b>bold</b>tail</p><d><p a="q"/></d></d><?pi x?><t a="t"/></s>
 <s><d/><t/><h>T3</h></s>
</r>)";

std::vector<xmlNode*> libxml2_nodes(xmlDoc* doc, xmlNode* context, const std::string& expr) {
  std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> ctx(xmlXPathNewContext(doc), xmlXPathFreeContext);
  ctx->node = context;
  std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> r(
      xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expr.c_str()), ctx.get()), xmlXPathFreeObject);
  std::vector<xmlNode*> out;
  if (r && r->type == XPATH_NODESET && r->nodesetval)
    for (int i = 0; i < r->nodesetval->nodeNr; ++i) out.push_back(r->nodesetval->nodeTab[i]);
  return out;
}

xp::Sequence engine(xmlNode* context, const std::string& expr) {
  auto q = xp::compile(expr, xp::StaticContext{});
  EXPECT_TRUE(q) << expr;
  if (!q) return {};
  xp::EvalOptions opt;
  opt.context = xp::Item(context);
  auto r = q->evaluate(opt);
  EXPECT_TRUE(r) << expr << ": " << (r ? "" : r.error().text());
  return r ? *r : xp::Sequence{};
}

// The engine's value of `path` from `context`, its count and its joined string
// values agree with libxml2's node set.
void expect_agreement(xmlNode* context, const std::string& path) {
  auto want = libxml2_nodes(context->doc, context, path);
  ASSERT_FALSE(want.empty()) << path;
  std::vector<xmlNode*> got;
  for (const auto& item : engine(context, path)) got.push_back(item.is_node() ? item.node() : nullptr);
  EXPECT_EQ(got, want) << path;

  auto count = engine(context, "count(" + path + ")");
  ASSERT_EQ(count.size(), 1U) << path;
  EXPECT_EQ(count[0].atomic().i(), static_cast<std::int64_t>(want.size())) << path;

  std::string joined;
  for (std::size_t i = 0; i < want.size(); ++i) {
    std::unique_ptr<xmlChar, decltype(xmlFree)> text(xmlNodeGetContent(want[i]), xmlFree);
    joined += (i ? "|" : "") + std::string(text ? reinterpret_cast<char*>(text.get()) : "");
  }
  auto strings = engine(context, "string-join(" + path + ", '|')");
  ASSERT_EQ(strings.size(), 1U) << path;
  EXPECT_EQ(strings[0].atomic().s(), joined) << path;
}

TEST(PathsAgreeWithLibxml2, SameNodesCountsAndStrings) {
  auto doc = korvane_xml::libxml::parse_document(kDoc).value();
  const char* const paths[] = {
      "/r/s/t",
      "//@a",
      "//*[count(ancestor::*) > 2]",
      "//text()",
      "/r/s/d//p",
      "//d/d",
      "//d[1]",
      "//d[last()]",
      "//d/*[2]",
      "/r/s[2]/following::*",
      "/r/s[3]/preceding::p",
      "//p/ancestor::*",
      "//p/ancestor::*[1]",
      "//p/ancestor-or-self::d[2]",
      "/r/s/h/following-sibling::*",
      "//t/preceding-sibling::*[1]",
      "//p/../..",
      "/r/s/@*",
      "//s[@a='s2']/h",
      "//*[@a]/@a",
      "//comment() | //processing-instruction()",
      "//node()",
      "/descendant::d[3]",
      "//d/descendant-or-self::d",
      "//s/self::s",
      "/r//d[p]",
      "//d[not(d)]/parent::d",
      "//s[position() > 1 and position() < 4]/h",
      "//s/*[last() - 1]",
      "//h/text()",
      "/r/s/d/d/d/p/@a",
      "(//d)[2]",
      "//*[self::h or self::t]",
      "/r/s[h][t]/@a",
      "//s/*[2]",
      "//p/following::h[1]",
      "//p/preceding::h[1]",
      "/r/s/d/ancestor::r",
      "//@a/..",
      "//s/h/following::t",
      "//s[.//p[@a='p']]/t",
      "//d[d/d]//p",
      "//s//*[1]",
      "/r/s/d/p/b/ancestor::s/h",
      "/r/s[2]/d/p/node()[2]",
      "//text()[contains(., 'X')]",
      "//d[boolean(p)]",
      "//*[starts-with(name(), 'h')][1]",
      "//d[not(p)][last()]",
      "//*[string-length(name())]",
      "//d[count(*)]",
      "//*[last()]",
      "//*[position() = 2]",
      "//node()[last()]",
      "//node()[position() mod 2 = 0]",
      "//*[2][last()]",
      "//*[position() = last() - 1]",
      "//text()[1]",
      "//*[last()]/@a",
      "//*[last()]//*[1]",
      "//s//node()[1]",
      "/r/s[2]//*[last()]",
  };
  auto* root = reinterpret_cast<xmlNode*>(doc.get());
  for (const std::string path : paths) expect_agreement(root, path);
}

// The string values of `expr`'s items over `doc`, space-separated, or the
// error's text, evaluated within `max_steps`.
std::string within_steps(xmlDoc* doc, const std::string& expr, std::uint64_t max_steps) {
  auto q = xp::compile(expr, xp::StaticContext{});
  if (!q) return q.error().text();
  xp::EvalOptions opt;
  opt.context = xp::Item(reinterpret_cast<xmlNode*>(doc));
  opt.max_steps = max_steps;
  auto r = q->evaluate(opt);
  if (!r) return r.error().text();
  std::string out;
  for (const auto& item : *r) out += (out.empty() ? "" : " ") + xp::string_value(item).value_or("<fn>");
  return out;
}

using Cases = std::vector<std::pair<std::string, std::string>>;

// Each case's expression gives its value over `xml` within `max_steps`.
void expect_within_steps(const std::string& xml, const Cases& cases, std::uint64_t max_steps) {
  auto doc = korvane_xml::libxml::parse_document(xml).value();
  for (const auto& [expr, want] : cases) EXPECT_EQ(within_steps(doc.get(), expr, max_steps), want) << expr;
}

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// `//e[p]` with a predicate that filters by truth (a boolean function call,
// a comparison) walks the descendants once: it needs no more steps than
// `/descendant::e[p]`, where a step per context node and a sort would need half as many again.
TEST(PathsAgreeWithLibxml2, DescendantsWithABooleanPredicateTakeOneWalk) {
  std::string text = "<r>";
  for (int i = 0; i < 10'000; ++i) text += "<s><e>x" + std::to_string(i) + "</e><e/></s>";
  text += "</r>";
  auto doc = korvane_xml::libxml::parse_document(text).value();
  const std::pair<const char*, const char*> cases[] = {
      {"count(//e[contains(., 'x')])", "10000"},
      {"count(//e[starts-with(., 'x1')])", "1111"},
      {"count(//e[not(node())])", "10000"},
      {"count(//e[boolean(text())])", "10000"},
      {"count(//e[matches(., '^x9+$')])", "4"},
      {"count(//e[some $t in text() satisfies $t = 'x7'])", "1"},
  };
  for (const auto& [expr, want] : cases) EXPECT_EQ(within_steps(doc.get(), expr, 140'000), want) << expr;
}

// An absolute path in the predicate of another is evaluated once per root,
// also when the outer path is itself in a loop: 3,000 walks of the whole
// document would take 18 million steps.
TEST(InvariantPaths, AreEvaluatedOncePerRootAtEveryLevel) {
  std::string text = "<r>";
  for (int i = 0; i < 3'000; ++i) text += "<a x=\"" + std::to_string(i % 10) + "\"/>";
  for (int i = 0; i < 3'000; ++i) text += "<b y=\"" + std::to_string(i) + "\"/>";
  text += "</r>";
  auto doc = korvane_xml::libxml::parse_document(text).value();
  const std::pair<const char*, const char*> cases[] = {
      {"count(//a[@x = //b[@y = '7']/@y])", "300"},
      {"/* ! count(//a[@x = //b[@y = '7']/@y])", "300"},
      {"for $i in 1 to 2 return count(//a[@x = //b[@y = '7']/@y])", "300 300"},
      {"(/r, /r/a[1]) ! count(//a[@x = //b[@y = string(count(//a[@x = '3']) - 297)]/@y])", "300 300"},
  };
  for (const auto& [expr, want] : cases) EXPECT_EQ(within_steps(doc.get(), expr, 1'000'000), want) << expr;
}

// A positional predicate under `//` is taken per parent while one walk passes
// the nodes on in document order: about a step per node, where a sequence of
// every node, a step from each and a sort would take three.
TEST(PositionalPredicates, AreTakenPerParentInOneWalk) {
  const Cases cases = {
      {"count(//*[last()])", "10002"},
      {"count(//*[position() = 2])", "10001"},
      {"count(//r[position() mod 2 = 1])", "1"},
      {"count(//e[1][last()])", "10000"},
      {"count(//s[last()]/e)", "3"},
      {"(//*[position() = 2])[last()] is /r/s[last()]/e[2]", "true"},
  };
  expect_within_steps("<r>" + repeated("<s><e/><e/><e/></s>", 10'000) + "</r>", cases, 70'000);
}

// `axis::test[N]` along siblings stops at the N-th match: from each of 3,000
// siblings, a walk to the end would take 4.5 million steps.
TEST(PositionalPredicates, AlongSiblingsStopAtTheNthMatch) {
  const Cases cases = {
      {"count(/r/x/following-sibling::x[1])", "2999"},
      {"count(/r/x/preceding-sibling::*[2])", "2998"},
      {"count(/r/x/following-sibling::x[2][@n])", "1499"},
      {"(/r/x[3]/preceding-sibling::x[1], /r/x[2998]/following-sibling::x[2]) ! string(@n)", "1 2999"},
      {"count(/r/x ! *[1])", "0"},
  };
  std::string text = "<r>";
  for (int i = 0; i < 3'000; ++i) text += i % 2 ? "<x n='" + std::to_string(i) + "'/>" : std::string("<x/>");
  expect_within_steps(text + "</r>", cases, 100'000);
}

// Sorting a few nodes costs a few steps, however large the tree around them.
TEST(DocumentOrder, SortsFewNodesOfALargeTreeCheaply) {
  const Cases cases = {
      {"count(/r/b | /r/a)", "2"},
      {"((/r/c, /r/b, /r/a)/.) ! name()", "a b c"},
      {"/r/b << /r/a", "false"},
      {"(/r/* intersect (/r/c, /r/a)) ! name()", "a c"},
      {"(/r/* except /r/b) ! name()", "a c"},
      {"(/r/*/following-sibling::*[1]) ! name()", "b c"},
  };
  expect_within_steps("<r><a/><b/><c>" + repeated("<x/>", 100'000) + "</c></r>", cases, 2'000);
}

// Document order among many siblings, attributes, namespace nodes and the
// nodes of an element, whatever order the nodes come in.
TEST(DocumentOrder, HoldsAmongManySiblingsAttributesAndNamespaces) {
  std::string text = "<r xmlns:p='u' a='1' b='2'>";
  for (int i = 0; i < 1'000; ++i) text += "<x n='" + std::to_string(i) + "'/>";
  text += "</r>";
  const Cases cases = {
      {"((//x[700], //x[3], //x[999], //x[3], //x[1000], //x[1])/.) ! string(@n)", "0 2 699 998 999"},
      {"deep-equal((for $i in reverse(1 to 1000) return /r/x[$i])/. ! number(@n), 0 to 999)", "true"},
      {"((//@b, //x[2], /r/namespace::p, //@a, /r, //x[1]/@n)/.) ! name()", "r p a b n x"},
      {"//x[500] << //x[501], //x[501] << //x[500], /r/@b << /r/x[1], /r/namespace::p << /r/@a", "true false true true"},
  };
  expect_within_steps(text, cases, 50'000'000);
}

// Reverse axes from one context node come out in document order too.
TEST(PathsAgreeWithLibxml2, FromOneNode) {
  auto doc = korvane_xml::libxml::parse_document(kDoc).value();
  const std::pair<const char*, const char*> cases[] = {
      {"/r/s[2]/d/d/p", "ancestor::*"},
      {"/r/s[2]/d/d/p", "ancestor-or-self::*/@a"},
      {"/r/s[2]/d/d/p", "ancestor::*[2]/*"},
      {"/r/s[2]/t", "preceding-sibling::node()"},
      {"/r/s[2]/t", "preceding::*"},
      {"/r/s[2]/t", "preceding::*[position() < 4]/self::*"},
      {"/r/s[2]/t", "../preceding-sibling::s/h"},
      {"/r/s[1]/h", "following::*[3]"},
  };
  for (const auto& [context, path] : cases) {
    auto nodes = libxml2_nodes(doc.get(), nullptr, context);
    ASSERT_EQ(nodes.size(), 1U) << context;
    expect_agreement(nodes[0], path);
  }
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
