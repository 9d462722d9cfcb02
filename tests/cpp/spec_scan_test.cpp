/*
 * Runs the XML element scanner, the attribute value decoder and the mapping-site finder on literal
 * texts. Scan results hold byte ranges into the input, not decoded copies, so the tests cut values
 * out of the same text they passed in. Accepted documents are flattened to lines of text and
 * compared whole, which fixes order, nesting and raw bytes at once. Malformed ones are judged by
 * error kind and line prefix.
 */
#include "spec/scan.hpp"

#include <gtest/gtest.h>

#include "spec/mapping_sites.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace {

namespace scan = korvane_spec::scan;
namespace sites = korvane_spec::sites;

// "{ns}|{local}" of every element, and "{local}={value}" of every attribute.
std::vector<std::string> summary(std::string_view text) {
  auto elements = scan::scan_elements(text);
  // EXPECT rather than ASSERT, because ASSERT needs a void function. A failed scan is recorded
  // here and the empty list returned below then fails the caller's comparison too.
  EXPECT_TRUE(elements) << (elements ? "" : elements.error().display());
  std::vector<std::string> out;
  if (!elements) return out;
  for (const scan::Element& e : *elements) {
    // The parent is an index into the same list, which is in order of start tags. In <r><s></s
    // ><t/></r> both s and t show "in 0".
    out.push_back(e.ns + "|" + e.local + (e.parent ? " in " + std::to_string(*e.parent) : ""));
    // The attribute's namespace is not shown, so a:x='1' and y='2' both look like plain names.
    // Namespace declarations are listed as attributes too: xmlns:a under the local name a, a bare
    // xmlns under xmlns.
    for (const scan::Attribute& a : e.attributes)
      out.push_back("  " + a.local + "=" + std::string(text.substr(a.value.begin, a.value.end - a.value.begin)));
  }
  return out;
}

struct ScanCase {
  const char* name;
  std::string text;
  std::vector<std::string> expected;
};

class ScanElements : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanElements, FindsElementsAndValueBytes) { EXPECT_EQ(summary(GetParam().text), GetParam().expected) << GetParam().name; }

// In the first case the DOCTYPE holds '>' and "]>" inside a quoted entity, a comment and a
// processing instruction; only the last "]>" ends it. The tags with ids c, d and e sit in a
// comment, CDATA and a processing instruction, so just f is found. The byte order mark still
// counts in the offsets, since the values are cut from the full text.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScanElements,
    ::testing::Values(
        ScanCase{"markup that holds tags is skipped",
                 "\xEF\xBB\xBF<?xml version='1.0'?>\n<!DOCTYPE r [ <!ENTITY e \"<b x='>'/>\"> <!-- ]> --> <?p ]>?> ]>"
                 "<r><!-- <b id=\"c\"/> --><![CDATA[<b id=\"d\"/>]]><?pi <b id=\"e\"/>?>text &amp; <b id='f'/></r>",
                 {"|r", "|b in 0", "  id=f"}},
        ScanCase{"any white space, both quotes, '>' and the other quote inside values",
                 "<r\n\ta = 'x>\"y'\r\n  b=\"1'2\"\t/>", {"|r", "  a=x>\"y", "  b=1'2"}},
        ScanCase{"prefixes resolve through the scopes; xmlns=\"\" undeclares the default",
                 "<a:r xmlns:a='urn:korvane:artifact' xmlns='urn:d'><m a:x='1' y='2'><a:r xmlns:a='urn:o'/>"
                 "<n xmlns=''/></m></a:r>",
                 {"urn:korvane:artifact|r", "  a=urn:korvane:artifact", "  xmlns=urn:d", "urn:d|m in 0", "  x=1", "  y=2",
                  "urn:o|r in 1", "  a=urn:o", "|n in 1", "  xmlns="}},
        ScanCase{"end tags may carry white space", "<r><s></s ><t/></r\n>", {"|r", "|s in 0", "|t in 0"}}));

TEST(ScanElements, NamespacedAttributesAreNotPlainOnes) {
  const std::string text = "<r xmlns:p='urn:p' p:hash='a' hash='b'/>";
  const auto elements = scan::scan_elements(text).value();
  // A lookup by plain name must pass over p:hash, although it comes first and has the same local
  // name.
  const auto span = elements[0].attribute("hash");
  ASSERT_TRUE(span);
  EXPECT_EQ(text.substr(span->begin, span->end - span->begin), "b");
  // Index 1, because the xmlns:p declaration takes index 0.
  EXPECT_EQ(elements[0].attributes[1].ns, "urn:p");
  EXPECT_FALSE(elements[0].attribute("p:hash"));
}

TEST(ScanElements, MalformedTextFailsNamingTheLine) {
  // Each text breaks one rule. Among the less obvious: a='1'b='2' lacks white space between
  // attributes, <p:r/> uses an undeclared prefix, and <r/><s/> has two roots.
  for (const std::string text : {
           "<r><!-- open </r>", "<r><![CDATA[ x </r>", "<r><? x </r>", "<r>", "<r></s>", "<r a='1></r>",
           "<r a=1/>", "<r a='1'b='2'/>", "<p:r/>", "<r/><s/>", "", "text", "<!DOCTYPE r [ <!ENTITY e 'x'>",
           "<r a='<'/>", "<r></r></r>", "<r><!x></r>",
       }) {
    const auto result = scan::scan_elements(text);
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error().kind(), korvane_spec::ErrorKind::Xml);
    EXPECT_TRUE(result.error().message().starts_with("line ")) << result.error().message();
  }
  EXPECT_EQ(scan::scan_elements("<r>\n\n<s>\n</r>").error().message(),
            "line 4: end tag </r> does not match the open element");
}

TEST(DecodeValue, ReplacesReferencesAndNormalisesWhiteSpace) {
  EXPECT_EQ(scan::decode_value("a&lt;&gt;&amp;&quot;&apos;b"), "a<>&\"'b");
  // Decimal 58 and hex 3A are both a colon; 128512 is U+1F600, which takes four bytes in UTF-8.
  EXPECT_EQ(scan::decode_value("&#58;&#x3A;&#x20AC;&#128512;"), "::\u20AC\U0001F600");
  // A carriage return with its line feed gives one space, not two.
  EXPECT_EQ(scan::decode_value("a\tb\nc\r\nd\re"), "a b c d e");
  // One bad reference voids the whole value. Besides unknown names and broken syntax, this covers
  // NUL, a surrogate (D800) and a number above 10FFFF.
  for (std::string_view raw : {"&ent;", "&#0;", "&#xD800;", "&#;", "&#x;", "&amp", "&#12a;", "&#x110000;"})
    EXPECT_EQ(scan::decode_value(raw), std::nullopt) << raw;
}

TEST(MappingSites, FollowTheMappingsAsTheTreeReadsThem) {
  // The prefixes art and x and the default namespace all name one URI, so the three mappings count
  // alike, nested ones as sites of their own in document order. For spec-ref, artifact and range
  // only the direct path below the mapping counts: everything marked "skip" sits under other or
  // wrapper.
  const std::string text = R"(<r xmlns:art="urn:korvane:artifact" xmlns:x="urn:korvane:artifact">
<art:mapping id="outer"><art:spec-ref node-hash="N1"/>
  <x:mapping id='inner'><mapping xmlns="urn:korvane:artifact" id="deep"/></x:mapping>
  <art:artifact><art:range hash="R1"/><art:other><art:range hash="skip"/></art:other></art:artifact>
  <art:spec-ref node="later"/>
  <art:artifact><art:range start-line="+7" end-line="08"/></art:artifact>
  <art:wrapper><art:spec-ref node-hash="skip"/><art:artifact><art:range hash="skip"/></art:artifact></art:wrapper>
</art:mapping></r>)";
  const auto found = sites::find_mapping_sites(text).value();
  ASSERT_EQ(found.size(), 3u);
  const auto value = [&](const std::optional<sites::Span>& span) { return sites::value_at(text, span); };
  EXPECT_EQ(value(found[0].id), "outer");
  EXPECT_EQ(value(found[0].node_hash), std::nullopt) << "a later spec-ref without node-hash wins";
  ASSERT_EQ(found[0].ranges.size(), 2u);
  EXPECT_EQ(value(found[0].ranges[0].hash), "R1");
  // A range without a hash still gets its entry, so positions match the ranges in the document.
  EXPECT_EQ(value(found[0].ranges[1].hash), std::nullopt);
  // The span gives the text as written; "+7" is not turned into a number.
  EXPECT_EQ(value(found[0].ranges[1].start_line), "+7");
  EXPECT_EQ(value(found[1].id), "inner");
  EXPECT_EQ(value(found[2].id), "deep");
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
