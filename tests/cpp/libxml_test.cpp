// Parsing through the library's own entry: the tree is the one libxml2 builds,
// also for elements whose attributes are attached by our start handler.
#include "xml/libxml.hpp"
#include "xml/libxml_stream.hpp"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/valid.h>

namespace {
namespace KORVANE_TEST_FILE {

namespace {

using korvane_xml::libxml::DocPtr;
using korvane_xml::libxml::kMaxDepth;
using korvane_xml::libxml::parse_document;
using korvane_xml::libxml::XmlCharPtr;

std::string dump(xmlDoc* doc) {
  xmlChar* out = nullptr;
  int size = 0;
  xmlDocDumpMemory(doc, &out, &size);
  const XmlCharPtr owned(out);
  return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(size));
}

std::string many_attributes(int count, const std::string& extra) {
  std::string out = "<r xmlns:p='urn:p'" + extra;
  for (int i = 0; i < count; ++i) {
    out += " a" + std::to_string(i) + "='v&amp;" + std::to_string(i) + "&#9;'";
    if (i % 7 == 0) out += " p:b" + std::to_string(i) + "='&lt;'";
  }
  return out + "><c/></r>";
}

TEST(LibXml, ManyAttributesGiveLibxml2sOwnTree) {
  const std::string cases[] = {
      many_attributes(40, ""),
      many_attributes(200, " xml:id='top'"),
      "<!DOCTYPE r [<!ATTLIST r d CDATA 'dflt' t NMTOKENS #IMPLIED>]>" + many_attributes(50, " t='  x   y '"),
  };
  for (const auto& xml : cases) {
    SCOPED_TRACE(xml.substr(0, 80));
    for (const int options : {0, static_cast<int>(XML_PARSE_DTDATTR)}) {
      auto ours = parse_document(xml, options);
      ASSERT_TRUE(ours) << ours.error().display();
      const DocPtr plain(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                                       XML_PARSE_NONET | XML_PARSE_NOENT | options));
      ASSERT_TRUE(plain);
      EXPECT_EQ(dump(ours->get()), dump(plain.get()));
    }
  }
  auto with_id = parse_document(many_attributes(40, " xml:id='top'"));
  ASSERT_TRUE(with_id);
  EXPECT_NE(xmlGetID(with_id->get(), korvane_xml::libxml::chars("top")), nullptr);
}

TEST(LibXml, ManyAttributesWithAnUndeclaredPrefix) {
  const std::string xml = many_attributes(40, " q:x='1'");
  EXPECT_TRUE(parse_document(xml));
  const auto refused = korvane_xml::libxml::parse_namespaced_document(xml);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "XML parse error: line 1: Namespace prefix q for x on r is not defined");
  const std::string repeated = many_attributes(40, " a3='again'");
  EXPECT_FALSE(parse_document(repeated));
}

// Counts the nodes in the tree at every event of a streaming parse.
class TreeSize final : public korvane_xml::libxml::ElementEvents {
 public:
  bool started(xmlNode* element) override { return seen(element); }
  bool ended(xmlNode* element) override { return seen(element); }
  std::size_t most = 0;
  std::size_t events = 0;

 private:
  bool seen(const xmlNode* element) {
    ++events;
    most = std::max(most, count(element->doc->children));
    return true;
  }
  static std::size_t count(const xmlNode* node) {
    std::size_t nodes = 0;
    for (; node != nullptr; node = node->next) nodes += 1 + count(node->children);
    return nodes;
  }
};

// A long flat document never sits whole in memory: elements already told of
// go, with the text around them, whatever their depth.
TEST(LibXml, StreamingKeepsOnlyWhatIsNotToldYet) {
  std::string xml = "<?xml version='1.0'?><!--c--><r>";
  for (int i = 0; i < 500; ++i) xml += "\n <row id='" + std::to_string(i) + "'>t<b>x</b>u<c/></row>";
  xml += "\n</r>";
  TreeSize size;
  ASSERT_TRUE(korvane_xml::libxml::parse_self_contained_streaming(xml, 0, size));
  EXPECT_EQ(size.events, 2 * (1 + 500 * 3));
  EXPECT_LE(size.most, 8U);
}

// `depth` elements nested one in the other around `inner`.
std::string nested(std::size_t depth, std::string_view inner = "leaf") {
  std::string out;
  for (std::size_t i = 0; i < depth; ++i) out += "<a>";
  out += inner;
  for (std::size_t i = 0; i < depth; ++i) out += "</a>";
  return out;
}

// Every entry into the parser, as a parse of `xml` that passes or fails with
// the parser's message.
struct Entry {
  const char* name;
  std::function<korvane_xml::error::Result<void>(const std::string&)> parse;
};

// Takes every element, as the streamed import does documents without a DTD.
class TakeAll final : public korvane_xml::libxml::ElementEvents {
 public:
  bool started(xmlNode*) override { return true; }
  bool ended(xmlNode*) override { return true; }
};

std::vector<Entry> entries() {
  const auto tree = [](auto parse) {
    return [parse](const std::string& xml) -> korvane_xml::error::Result<void> {
      auto doc = parse(xml, 0);
      if (!doc) return std::unexpected(doc.error());
      return {};
    };
  };
  return {
      {"document", tree(korvane_xml::libxml::parse_document)},
      {"namespaced", tree(korvane_xml::libxml::parse_namespaced_document)},
      {"self-contained", tree(korvane_xml::libxml::parse_self_contained_document)},
      {"streaming",
       [](const std::string& xml) -> korvane_xml::error::Result<void> {
         TakeAll events;
         auto doc = korvane_xml::libxml::parse_self_contained_streaming(xml, 0, events);
         if (!doc) return std::unexpected(doc.error());
         return {};
       }},
  };
}

// The text of every node of the tree, in document order, attribute values
// included: what a truncated tree would lack.
std::string all_text(const xmlNode* node) {
  std::string out;
  for (; node != nullptr; node = node->next) {
    if (node->type == XML_TEXT_NODE) out += korvane_xml::libxml::view(node->content);
    for (const xmlAttr* a = node->type == XML_ELEMENT_NODE ? node->properties : nullptr; a != nullptr; a = a->next)
      out += all_text(a->children);
    if (node->type == XML_ELEMENT_NODE) out += all_text(node->children);
  }
  return out;
}

std::size_t depth_of(const xmlNode* node) {
  std::size_t depth = 0;
  for (; node != nullptr && node->type == XML_ELEMENT_NODE; node = node->children) ++depth;
  return depth;
}

// What real files hold (an image embedded in an SVG attribute, a long text,
// elements nested thousands deep) is read whole, never cut where libxml2's
// own limits stand.
TEST(LibXml, LongValuesAndDeepNestingAreReadWhole) {
  // The parser hands a text over in pieces at a reference or a character
  // outside ASCII; libxml2 would stop joining them at 10,000,000 bytes.
  const std::string big(11'000'000, 'x');
  const std::string half(6'000'000, 'x');
  const std::pair<std::string, std::string> cases[] = {
      {"<r><p>" + half + "&amp;" + half + "</p><p>after</p></r>", half + "&" + half + "after"},
      {"<svg xmlns:xlink='http://www.w3.org/1999/xlink'><image xlink:href='data:," + big + "'/><g>after</g></svg>",
       "data:," + big + "after"},
      {nested(kMaxDepth), "leaf"},
  };
  for (const auto& [xml, text] : cases) {
    for (const auto& entry : entries()) {
      SCOPED_TRACE(std::string(entry.name) + ": " + xml.substr(0, 40));
      const auto parsed = entry.parse(xml);
      EXPECT_TRUE(parsed) << parsed.error().display();
    }
    auto doc = parse_document(xml);
    ASSERT_TRUE(doc);
    const xmlNode* root = xmlDocGetRootElement(doc->get());
    EXPECT_TRUE(all_text(root) == text);
  }
  auto deep = parse_document(nested(kMaxDepth));
  ASSERT_TRUE(deep);
  EXPECT_EQ(depth_of(xmlDocGetRootElement(deep->get())), kMaxDepth);
}

// Past the limits every entry fails, with the line and the limit.
TEST(LibXml, PastTheLimitsEveryParseFails) {
  // An entity of three nested elements, first used at the top and then
  // copied where it ends up one level too deep.
  const std::string copied = "<!DOCTYPE a [<!ENTITY e '<b><b><b/></b></b>'>]>\n<a>&e;" +
                             nested(kMaxDepth - 3, "\n&e;") + "</a>";
  struct Case {
    std::string xml;
    std::string message;
    bool streams = true;  // the streamed import leaves documents with a DTD to the tree
  };
  const Case cases[] = {
      {"<r>\n" + nested(kMaxDepth + 1) + "</r>", "line 2: elements nest deeper than 10000 levels"},
      {"<r>\n" + nested(kMaxDepth) + "</r>", "line 2: elements nest deeper than 10000 levels"},
      {copied, "line 2: elements nest deeper than 10000 levels", false},
  };
  for (const auto& [xml, message, streams] : cases) {
    for (const auto& entry : entries()) {
      if (!streams && entry.name == std::string_view("streaming")) continue;
      SCOPED_TRACE(std::string(entry.name) + ": " + message);
      const auto parsed = entry.parse(xml);
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().display(), "XML parse error: " + message);
    }
  }
}

// Entities may not blow a document up: billion laughs and the quadratic
// blow-up fail early, in content and in attribute values, while a document
// that repeats an entity within the allowance expands whole.
TEST(LibXml, EntityExpansionStaysWithinItsAllowance) {
  std::string laughs = "<!DOCTYPE r [<!ENTITY l0 'lol'>";
  for (int i = 1; i < 10; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " '";
    for (int j = 0; j < 10; ++j) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "'>";
  }
  laughs += "]>\n";
  const auto repeated = [](std::size_t size, std::size_t times) {
    std::string xml = "<!DOCTYPE r [<!ENTITY e '" + std::string(size, 'x') + "'>]>\n<r>";
    for (std::size_t i = 0; i < times; ++i) xml += "&e;";
    return xml + "</r>";
  };
  const std::pair<std::string, std::string> refused[] = {
      {laughs + "<r>&l9;</r>", "line 2: entity references expand to more than 10000000 bytes"},
      {laughs + "<r a='&l9;'/>", "line 2: entity references expand to more than 10000000 bytes"},
      {repeated(100'000, 200), "line 2: entity references expand to more than 10000000 bytes"},
      {"<!DOCTYPE r [<!ENTITY a '&b;&b;'><!ENTITY b '&a;&a;'>]><r>&a;</r>",
       "line 1: Detected an entity reference loop"},
  };
  for (const auto& [xml, message] : refused) {
    for (const auto& entry : entries()) {
      if (entry.name == std::string_view("streaming")) continue;
      SCOPED_TRACE(std::string(entry.name) + ": " + xml.substr(0, 60));
      const auto parsed = entry.parse(xml);
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().display(), "XML parse error: " + message);
    }
  }
  auto within = parse_document(repeated(100'000, 90));
  ASSERT_TRUE(within) << within.error().display();
  EXPECT_EQ(all_text(xmlDocGetRootElement(within->get())).size(), 9'000'000U);
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
