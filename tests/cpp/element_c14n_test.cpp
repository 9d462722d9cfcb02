// The streamed canonical forms must give exactly the hashes of the standalone
// text canonicalised by libxml2 (exclusive with comments and every declared
// prefix inclusive; inclusive without comments): every element of every
// document is checked, each hashed in one walk of the document as import does.
#include "repo/model/element_c14n.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include "repo/model/hash.hpp"
#include "support/xml_generator.hpp"
#include "xml/c14n.hpp"
#include "xml/libxml.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace {

using korvane_repo::element_c14n::ElementHasher;
using korvane_repo::element_c14n::hash_outermost_element;
using korvane_repo::element_c14n::standalone_text;

using korvane_repo::error::Result;
using korvane_repo::hash::ElementHashes;

void elements_post_order(const xmlNode* node, std::vector<const xmlNode*>& out) {
  for (const xmlNode* child = node->children; child != nullptr; child = child->next)
    if (child->type == XML_ELEMENT_NODE) elements_post_order(child, out);
  out.push_back(node);
}

// The hashes of every element of the subtree, in post-order, from one walk.
void hash_walk(ElementHasher& hasher, const xmlNode* element, std::vector<Result<ElementHashes>>& out) {
  hasher.open(element);
  for (const xmlNode* child = element->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE)
      hash_walk(hasher, child, out);
    else
      hasher.content(child);
  }
  out.push_back(hasher.close(element));
}

bool declares_refused_uri(const xmlNode* element) {
  for (const xmlNs* ns = element->nsDef; ns != nullptr; ns = ns->next)
    if (korvane_xml::c14n::refuses_namespace_uri(korvane_xml::libxml::view(ns->href))) return true;
  for (const xmlNode* child = element->children; child != nullptr; child = child->next)
    if (child->type == XML_ELEMENT_NODE && declares_refused_uri(child)) return true;
  return false;
}

// The outermost element of a standalone text, hashed alone from one streamed
// parse, gives the canonicaliser's hashes; it declines only a text that
// declares a namespace URI canonical XML refuses.
void expect_same_outermost(const std::string& text, const ElementHashes& expected) {
  const auto outermost = hash_outermost_element(text);
  auto doc = korvane_xml::libxml::parse_document(text);
  ASSERT_TRUE(doc) << text;
  if (declares_refused_uri(xmlDocGetRootElement(doc->get()))) {
    EXPECT_FALSE(outermost) << text;
    return;
  }
  ASSERT_TRUE(outermost) << text;
  EXPECT_EQ(outermost->exclusive, expected.exclusive) << "exclusive of " << text;
  EXPECT_EQ(outermost->inclusive, expected.inclusive) << "inclusive of " << text;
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
  std::vector<Result<ElementHashes>> streamed;
  hash_walk(hasher, xmlDocGetRootElement(doc->get()), streamed);
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const xmlNode* element = elements[i];
    auto text = standalone_text(element);
    EXPECT_TRUE(text);
    auto expected = korvane_repo::hash::hash_element_xml(*text);
    const auto& composed = streamed[i];
    EXPECT_EQ(expected.has_value(), composed.has_value()) << *text;
    if (!expected || !composed) {
      if (!expected && !composed) {
        EXPECT_EQ(expected.error(), composed.error());
      }
      continue;
    }
    EXPECT_EQ(composed->exclusive, expected->exclusive) << "exclusive of " << *text;
    EXPECT_EQ(composed->inclusive, expected->inclusive) << "inclusive of " << *text;
    expect_same_outermost(*text, *expected);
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
      // Declarations that each open ancestor renders differently.
      "<a xmlns:p='urn:1'><b xmlns:q='urn:2'><c xmlns:p='urn:3'><p:d q:x='1'/><!--m--><e xmlns:q='urn:2' "
      "xmlns:p='urn:1'><p:f/></e></c></b></a>",
      "<a xmlns='urn:d'><b><c xmlns=''><d xmlns='urn:d'><e xmlns=''/></d></c></b></a>",
      "<a xmlns:u='urn:unused'><b xmlns:u='urn:unused'><c xmlns:v='urn:v'><d xmlns:u='urn:other'/></c></b></a>",
      "<p:a xmlns:p='urn:p' p:at='1'><b xmlns:p='urn:q' p:at='2'><p:c p:at='3'/></b><p:d/></p:a>",
      "<a xmlns:p='urn:p'><!--1--><b><!--2--><p:c xmlns:p='urn:p'>t<!--3-->u<?pi d?></p:c></b>v</a>",
  };
  for (const char* xml : cases) expect_same_hashes(xml);
}

// Contents far larger than what the hasher buffers before feeding every open
// element, with declarations and comments in between.
TEST(ElementC14n, LongContentMatchesTheCanonicaliser) {
  std::string xml = "<a xmlns:p='urn:p'><b>";
  for (int i = 0; i < 3000; ++i) {
    xml += "<p:c n='" + std::to_string(i) + "'>text &amp; more text of the item</p:c>";
    if (i % 1000 == 0) xml += "<!--c--><d xmlns:p='urn:q'><p:e/></d>";
  }
  xml += "</b><p:f/></a>";
  EXPECT_EQ(expect_same_hashes(xml), 3000 + 3 * 2 + 3);
}

// The standalone text that libxml2 writes leaves "&" raw in a namespace URI
// and cannot be read back; the composed form still gives the canonical bytes.
TEST(ElementC14n, AmpersandInNamespaceUriStillHashes) {
  auto doc = korvane_xml::libxml::parse_document("<r xmlns:p='http://x/?a=1&amp;b=2'><p:e/></r>");
  ASSERT_TRUE(doc);
  ElementHasher hasher(doc->get());
  std::vector<Result<ElementHashes>> streamed;
  hash_walk(hasher, xmlDocGetRootElement(doc->get()), streamed);
  const auto& composed = streamed.front();  // p:e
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

}  // namespace KORVANE_TEST_FILE
}  // namespace
