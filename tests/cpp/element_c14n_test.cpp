// The composed canonical forms must give exactly the hashes of the standalone
// text canonicalised by libxml2 (exclusive with comments and every declared
// prefix inclusive; inclusive without comments): every element of every
// document is checked.
#include "repo/element_c14n.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include "repo/hash.hpp"
#include "support/xml_generator.hpp"
#include "xml/libxml.hpp"

namespace {

using korvane_repo::element_c14n::ElementHasher;
using korvane_repo::element_c14n::standalone_text;

void elements_post_order(const xmlNode* node, std::vector<const xmlNode*>& out) {
  for (const xmlNode* child = node->children; child != nullptr; child = child->next)
    if (child->type == XML_ELEMENT_NODE) elements_post_order(child, out);
  out.push_back(node);
}

// Compares both hashes of every element; returns how many were compared.
int expect_same_hashes(const std::string& xml) {
  SCOPED_TRACE(xml);
  auto doc = korvane_xml::libxml::parse_document(xml, XML_PARSE_NOCDATA);
  EXPECT_TRUE(doc) << doc.error().display();
  if (!doc) return 0;
  std::vector<const xmlNode*> elements;
  elements_post_order(xmlDocGetRootElement(doc->get()), elements);
  ElementHasher hasher(doc->get());
  for (const xmlNode* element : elements) {
    auto text = standalone_text(element);
    EXPECT_TRUE(text);
    auto expected = korvane_repo::hash::hash_element_xml(*text);
    auto composed = hasher.hash(element);
    EXPECT_EQ(expected.has_value(), composed.has_value()) << *text;
    if (!expected || !composed) {
      if (!expected && !composed) {
        EXPECT_EQ(expected.error(), composed.error());
      }
      continue;
    }
    EXPECT_EQ(composed->exclusive, expected->exclusive) << "exclusive of " << *text;
    EXPECT_EQ(composed->inclusive, expected->inclusive) << "inclusive of " << *text;
  }
  return static_cast<int>(elements.size());
}

TEST(ElementC14n, NamespaceCornersMatchTheCanonicaliser) {
  const char* cases[] = {
      "<a/>",
      "<a b='2' a='1' xmlns:z='urn:z' z:c='3' xml:lang='en'><b/>text &amp; &lt;&gt;\"'\r\n<?pi  data\r?><?empty?><!--c--></a>",
      "<p:r xmlns:p='urn:test'><p:c>x</p:c></p:r>",
      "<a xmlns:q='urn:example'><b><q:c/></b></a>",
      "<a xmlns:q='urn:example'><b/></a>",
      "<a xmlns='urn:d'><b xmlns=''><c/></b><d/></a>",
      "<a xmlns='urn:d' xmlns:p='urn:d'><p:b/><b p:x='1'/></a>",
      "<p:a xmlns:p='urn:1'><p:b xmlns:p='urn:2'><p:c/></p:b><p:d xmlns:p='urn:1'/></p:a>",
      "<a xmlns:p='urn:1' xmlns:q='urn:1'><q:b/><p:b/><b q:at='v' p:at2='w'/></a>",
      "<r xmlns:p='urn:p'><e><d xmlns:p='urn:p'><p:x/></d></e></r>",
      "<r xmlns='urn:d'><e xmlns='urn:d'><x/></e></r>",
      "<r a='&#9;tab&#10;lf&#13;cr &quot;q&quot; &lt;'/>",
      "<r xmlns:a='urn:a' xmlns:b='urn:b' b:z='1' a:z='2' z='3' b:a='4'/>",
      "<r xmlns='urn:rel' xmlns:bad='relative'><c/></r>",
      "<r><![CDATA[<cdata> & ]]>tail</r>",
      "<r><!-- c --><a><!--d--></a><!---->x</r>",
      "<r xmlns:p='urn:p'><a xmlns:p='urn:p'><b xmlns:p='urn:p'/></a><p:c xmlns:p='urn:p'/></r>",
      "<r xmlns='urn:d'><a xmlns='urn:d'><b xmlns=''><c xmlns=''/></b></a></r>",
      "<x:r xmlns:x='urn:x' xmlns='urn:d'><x:a><b/></x:a><x:c xmlns=''/></x:r>",
      "<r xmlns:p='urn:p'><a xmlns:p='urn:q'><b xmlns:p='urn:p'/></a></r>",
  };
  for (const char* xml : cases) expect_same_hashes(xml);
}

// The standalone text that libxml2 writes leaves "&" raw in a namespace URI
// and cannot be read back; the composed form still gives the canonical bytes.
TEST(ElementC14n, AmpersandInNamespaceUriStillHashes) {
  auto doc = korvane_xml::libxml::parse_document("<r xmlns:p='http://x/?a=1&amp;b=2'><p:e/></r>");
  ASSERT_TRUE(doc);
  ElementHasher hasher(doc->get());
  const xmlNode* e = xmlDocGetRootElement(doc->get())->children;
  auto composed = hasher.hash(e);
  ASSERT_TRUE(composed);
  const auto expected = korvane_xml::hash::ContentHash::from_canonical("<p:e xmlns:p=\"http://x/?a=1&b=2\"></p:e>");
  EXPECT_EQ(composed->exclusive, expected);
  EXPECT_EQ(composed->inclusive, expected);
  auto reference = korvane_repo::hash::hash_element_xml("<p:e xmlns:p='http://x/?a=1&amp;b=2'/>");
  ASSERT_TRUE(reference);
  EXPECT_EQ(reference->exclusive, expected);
}

TEST(ElementC14n, RandomDocumentsMatchTheCanonicaliser) {
  korvane_test::XmlGenerator generator(20240611);
  int compared = 0;
  for (int i = 0; i < 1000 && !HasFailure(); ++i) compared += expect_same_hashes(generator.document());
  EXPECT_GT(compared, 1000);
}

}  // namespace
