// Parsing through the library's own entry: the tree is the one libxml2 builds,
// also for elements whose attributes are attached by our start handler.
#include "xml/libxml.hpp"
#include "xml/libxml_stream.hpp"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/valid.h>

namespace {

using korvane_xml::libxml::DocPtr;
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

}  // namespace
