/*
 * Converts small XSD schemas to RELAX NG compact text and compares the result with the exact text
 * expected. In the rule tables a row's XSD body is wrapped in a schema, written to a temporary
 * directory, converted by xsd_to_rnc, rendered by display and cut down to what follows the layer
 * heading. Other tests write several files to see how layers, prefixes and shared definitions act
 * on one another, or check errors by kind and message. find_prefix and rnc_type are also called
 * directly, without files.
 */
#include "xml/rnc/convert.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "xml/rnc/emit.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace {

namespace fs = std::filesystem;
using korvane_xml::error::ErrorKind;
using korvane_xml::rnc::convert::find_prefix;
using korvane_xml::rnc::convert::rnc_type;
using korvane_xml::rnc::convert::xsd_to_rnc;
using korvane_xml::rnc::model::display;

// Whole strings are compared, so the blank line at the end counts. Namespace lines and a further
// line break follow it, which is why a conversion without layers gives this text plus one "\n".
const std::string kHeader =
    "# Korvane Schema \u2013 RELAX NG Compact Notation\n"
    "# Auto-generated from XSD. For LLM/agent consumption.\n"
    "# All files share root: <spec:korvane>\n\n";

// Stands above each layer heading: this rule, then a line such as "# T LAYER (t:)", then a blank
// line.
const std::string kRule = "# " + std::string(50, '=') + "\n";

// Reads in binary mode so that line ends reach the comparison unchanged. A file that cannot be
// opened gives an empty string, which then shows up as a mismatch.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// A fresh directory under the system temporary directory, removed at the end.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X in place and creates the directory, so the pattern has to be a
    // writable string. The result points into that string and is copied into path_ before the
    // string goes away.
    std::string pattern = (fs::temp_directory_path() / "rnc-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    // With an error_code, a failed removal is reported in ec rather than thrown; an exception
    // leaving a destructor would end the test program.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // A copy would remove the same directory when it is destroyed, while the first owner might still
  // be using it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  // Replaces a file that is already there, which the test of long chains uses to convert twice in
  // one directory. A name with a subdirectory in it needs that directory to exist.
  void write(const std::string& name, const std::string& content) const {
    std::ofstream(path_ / name, std::ios::binary) << content;
  }

 private:
  fs::path path_;
};

// A schema of the layer "t" (prefix t, namespace urn:t) around `body`.
std::string layer_schema(const std::string& body, const std::string& prefix = "t", const std::string& ns = "urn:t") {
  // The namespace is used twice, as the value of the prefix declaration and as the target, so the
  // target has a declared prefix for the heading and the names in the output.
  return R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:)" + prefix + "=\"" + ns +
         "\" targetNamespace=\"" + ns + "\">\n" + body + "\n</xs:schema>\n";
}

// A failure is turned into text as well, so a comparison of strings reports the error message
// instead of stopping on an absent value.
std::string convert_text(const TempDir& dir) {
  const auto schema = xsd_to_rnc(dir.path(), {});
  if (!schema) return "error: " + schema.error().display();
  return display(*schema);
}

// The text of the layer made from `body`, without the schema and layer headings.
std::string layer_body(const std::string& body) {
  TempDir dir;
  // The heading takes its name from the file, so "t.xsd" here and "# T LAYER" below must change
  // together.
  dir.write("t.xsd", layer_schema(body));
  const std::string text = convert_text(dir);
  const std::string heading = kRule + "# T LAYER (t:)\n\n";
  const std::size_t at = text.find(heading);
  // Gives a text that no row expects and carries the whole output along, so the failure report
  // shows what was produced.
  if (at == std::string::npos) return "no layer in:\n" + text;
  return text.substr(at + heading.size());
}

TEST(XsdToRnc, LayerFixtureMatchesGoldenText) {
  // KORVANE_SOURCE_DIR has to be defined by the build. The stored text is compared byte for byte,
  // so a change in the layout of the output calls for a change in that file too.
  const fs::path fixtures = fs::path(KORVANE_SOURCE_DIR) / "tests/fixtures/rnc";
  const auto schema = xsd_to_rnc(fixtures / "layers", {});
  ASSERT_TRUE(schema) << schema.error().display();
  EXPECT_EQ(display(*schema), read_file(fixtures / "layers.rnc"));
}

struct RuleCase {
  std::string label;
  std::string xsd;       // top-level content of the layer "t"
  std::string expected;  // the layer's text after its heading
  // GoogleTest finds this function by argument-dependent lookup and prints the label, which keeps
  // failure reports readable where the parameter holds long schema texts.
  friend void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.label; }
};

// Needs no state of its own. The suites below each add rows to the one test that follows, so a new
// rule is a new row and not a new test body.
class EmissionRule : public testing::TestWithParam<RuleCase> {};

// Layout is compared along with content. A short body stands on one line with its items parted by
// commas; a longer one puts each item on a line of its own, without commas.
TEST_P(EmissionRule, RendersLayer) { EXPECT_EQ(layer_body(GetParam().xsd), GetParam().expected); }

// Wraps `content` as the sequence of a top-level element "e".
std::string in_sequence(const std::string& content) {
  // The element and attribute names in the rows carry no prefix. The converter adds the layer's
  // prefix to elements, so name="a" becomes t:a, while attributes declared by name stay bare.
  return R"(<xs:element name="e"><xs:complexType><xs:sequence>)" + content +
         "</xs:sequence></xs:complexType></xs:element>";
}

// For elements, minOccurs="0" gives ?, an unbounded maximum gives +, and both give *. Other
// numbers leave no trace: "0" to "5" is ?, and a minimum of 2 has no mark. "00" does not count as
// zero, so that element gets +. An unbounded choice or wildcard gets *, even with a minimum of 1.
// A plain reference is a bare name, but one with a mark is written as an element around the name.
// For attributes, use="required" alone removes the ?, so a prohibited one still appears as
// optional.
INSTANTIATE_TEST_SUITE_P(
    Occurrence, EmissionRule,
    testing::Values(
        RuleCase{"element occurrences",
                 in_sequence(R"(<xs:element name="a" maxOccurs="unbounded"/>
                                <xs:element name="b" minOccurs="0" maxOccurs="unbounded"/>
                                <xs:element name="c" minOccurs="0" maxOccurs="5"/>
                                <xs:element name="d" minOccurs="2"/>
                                <xs:element name="f" minOccurs="00" maxOccurs="unbounded"/>)"),
                 "t:e = element t:e {\n  element t:a { text }+\n  element t:b { text }*\n  element t:c { text }?\n"
                 "  element t:d { text }\n  element t:f { text }+\n}\n\n"},
        RuleCase{"choice occurrences never give +",
                 in_sequence(R"(<xs:choice maxOccurs="unbounded"><xs:element name="a"/></xs:choice>
                                <xs:choice minOccurs="0"><xs:element name="b"/></xs:choice>
                                <xs:choice><xs:element name="c"/></xs:choice>)"),
                 "t:e = element t:e {\n  (element t:a { text })*\n  (element t:b { text })?\n  (element t:c { text })\n}\n\n"},
        RuleCase{"wildcard occurrences ignore minOccurs",
                 in_sequence(R"(<xs:any minOccurs="0"/><xs:any minOccurs="1" maxOccurs="unbounded"/>)"),
                 "t:e = element t:e { anyElement, anyElement* }\n\n"},
        RuleCase{"references",
                 in_sequence(R"(<xs:element ref="t:x"/><xs:element ref="t:x" minOccurs="0"/>
                                <xs:element ref="y" maxOccurs="unbounded"/>)"),
                 "t:e = element t:e { t:x, element t:x { t:x }?, element t:y { y }+ }\n\n"},
        RuleCase{"attribute use",
                 R"(<xs:element name="e"><xs:complexType>
                      <xs:attribute name="a"/><xs:attribute name="b" use="optional"/>
                      <xs:attribute name="c" use="prohibited"/><xs:attribute name="d" use="required"/>
                    </xs:complexType></xs:element>)",
                 "t:e = element t:e {\n  attribute a { text }?\n  attribute b { text }?\n  attribute c { text }?\n"
                 "  attribute d { text }\n}\n\n"}));

// An enumeration is written out wherever it is used, and again as a "# K:" line at the end of the
// layer. Of several patterns the first is shown, and a nested element shows plain text instead. A
// simple type without facets keeps its name in attributes and top-level elements but is text in
// nested ones. Type names with a foreign prefix, such as o:Other, pass through unchanged. An
// element without a name becomes "empty", and its minOccurs is dropped.
INSTANTIATE_TEST_SUITE_P(
    SimpleTypes, EmissionRule,
    testing::Values(
        RuleCase{"enumeration in attribute, nested and top-level element",
                 R"(<xs:simpleType name="K"><xs:restriction base="xs:string">
                      <xs:enumeration value="x"/><xs:enumeration value="y z"/></xs:restriction></xs:simpleType>
                    <xs:element name="e"><xs:complexType><xs:sequence><xs:element name="n" type="t:K"/></xs:sequence>
                      <xs:attribute name="k" type="K"/></xs:complexType></xs:element>
                    <xs:element name="g" type="t:K"/>)",
                 "t:e = element t:e { attribute k { \"x\" | \"y z\" }?, element t:n { \"x\" | \"y z\" } }\n\n"
                 "t:g = element t:g { \"x\" | \"y z\" }\n\n# K: x | y z\n\n"},
        RuleCase{"pattern shows in attributes and top-level elements only",
                 R"(<xs:simpleType name="P"><xs:restriction base="xs:string"><xs:pattern value="[0-9]+"/>
                      <xs:pattern value="ignored"/></xs:restriction></xs:simpleType>
                    <xs:element name="e"><xs:complexType><xs:sequence><xs:element name="n" type="t:P"/></xs:sequence>
                      <xs:attribute name="p" type="t:P" use="required"/></xs:complexType></xs:element>
                    <xs:element name="g" type="t:P"/>)",
                 "t:e = element t:e { attribute p { text  # pattern: [0-9]+ }, element t:n { text } }\n\n"
                 "t:g = element t:g { text  # pattern: [0-9]+ }\n\n"},
        RuleCase{"simple type without facets",
                 R"(<xs:simpleType name="S"><xs:restriction base="xs:integer"/></xs:simpleType>
                    <xs:simpleType name="U"><xs:list itemType="xs:string"/></xs:simpleType>
                    <xs:element name="e"><xs:complexType><xs:sequence><xs:element name="n" type="t:S"/></xs:sequence>
                      <xs:attribute name="s" type="t:S"/></xs:complexType></xs:element>
                    <xs:element name="g" type="t:S"/><xs:element name="h" type="U"/>)",
                 "t:e = element t:e { attribute s { t:S }?, element t:n { text } }\n\n"
                 "t:g = element t:g { t:S }\n\nt:h = element t:h { U }\n\n"},
        RuleCase{"built-in and unknown types",
                 in_sequence(R"(<xs:element name="a" type="xs:boolean"/><xs:element name="b" type="xsd:anyURI"/>
                                <xs:element name="c" type="xs:decimal"/><xs:element name="d" type="o:Other"/>
                                <xs:element name="f" type="xs:nonNegativeInteger"/>)"),
                 "t:e = element t:e {\n  element t:a { xsd:boolean }\n  element t:b { xsd:anyURI }\n"
                 "  element t:c { decimal }\n  element t:d { o:Other }\n  element t:f { xsd:nonNegativeInteger }\n}\n\n"},
        RuleCase{"inline simple type and nameless element",
                 in_sequence(R"(<xs:element name="a"><xs:simpleType><xs:restriction base="xs:int"/></xs:simpleType>
                                </xs:element><xs:element minOccurs="0"/>)"),
                 "t:e = element t:e { element t:a { text }, empty }\n\n"}));

// Attributes come before elements, although the schema lists them after the sequence. A base used
// once is written out ahead of the extension's own parts: ba, b, then xa, x. The base t:B,
// extended by both C and D, becomes a pattern and is referred to by name. A restriction of complex
// content drops its attributes, leaving "empty", or "text" if mixed. Inside a choice, a sequence
// and a wildcard vanish, so only c is left, and a group reference adds nothing.
INSTANTIATE_TEST_SUITE_P(
    ComplexTypes, EmissionRule,
    testing::Values(
        RuleCase{"mixed without content is text",
                 R"(<xs:element name="e"><xs:complexType mixed="true"/></xs:element>)",
                 "t:e = element t:e { text }\n\n"},
        RuleCase{"mixed with content wraps it all",
                 R"(<xs:element name="e"><xs:complexType mixed="true"><xs:sequence><xs:element name="b"/></xs:sequence>
                    <xs:attribute name="a"/></xs:complexType></xs:element>)",
                 "t:e = element t:e { mixed { attribute a { text }?, element t:b { text } } }\n\n"},
        RuleCase{"empty complex type is empty",
                 R"(<xs:element name="e"><xs:complexType/></xs:element>
                    <xs:element name="f"><xs:complexType><xs:sequence><xs:element name="n"><xs:complexType/>
                    </xs:element></xs:sequence></xs:complexType></xs:element>)",
                 "t:e = element t:e { empty }\n\nt:f = element t:f { element t:n { empty } }\n\n"},
        RuleCase{"simple content keeps attributes then text whatever the base",
                 R"(<xs:element name="e"><xs:complexType><xs:simpleContent><xs:extension base="t:Missing">
                      <xs:attribute name="u" type="xs:anyURI" default="x:y"/></xs:extension></xs:simpleContent>
                    </xs:complexType></xs:element>
                    <xs:element name="f"><xs:complexType mixed="true"><xs:simpleContent>
                      <xs:restriction base="xs:string"/></xs:simpleContent></xs:complexType></xs:element>)",
                 "t:e = element t:e { attribute u { xsd:anyURI }?  # default: x:y, text }\n\n"
                 "t:f = element t:f { text }\n\n"},
        RuleCase{"complex content restriction yields nothing",
                 R"(<xs:element name="e"><xs:complexType><xs:complexContent><xs:restriction base="xs:anyType">
                      <xs:attribute name="a"/></xs:restriction></xs:complexContent></xs:complexType></xs:element>
                    <xs:element name="f"><xs:complexType><xs:complexContent mixed="true">
                      <xs:restriction base="xs:anyType"/></xs:complexContent></xs:complexType></xs:element>)",
                 "t:e = element t:e { empty }\n\nt:f = element t:f { text }\n\n"},
        RuleCase{"unnamed base is inlined before the extension",
                 R"(<xs:complexType name="B"><xs:sequence><xs:element name="b"/></xs:sequence>
                      <xs:attribute name="ba"/></xs:complexType>
                    <xs:element name="e"><xs:complexType><xs:complexContent mixed="true"><xs:extension base="B">
                      <xs:sequence><xs:element name="x"/></xs:sequence><xs:attribute name="xa"/>
                    </xs:extension></xs:complexContent></xs:complexType></xs:element>
                    <xs:element name="f"><xs:complexType><xs:complexContent><xs:extension base="xs:anyType">
                      <xs:attribute name="only"/></xs:extension></xs:complexContent></xs:complexType></xs:element>)",
                 "t:e = element t:e {\n  mixed { attribute ba { text }?, element t:b { text }, attribute xa { text }?, "
                 "element t:x { text } }\n}\n\nt:f = element t:f { attribute only { text }? }\n\n"},
        RuleCase{"named base is a reference",
                 R"(<xs:complexType name="B"><xs:attribute name="a"/></xs:complexType>
                    <xs:complexType name="C"><xs:complexContent><xs:extension base="t:B">
                      <xs:attribute name="c"/></xs:extension></xs:complexContent></xs:complexType>
                    <xs:complexType name="D"><xs:complexContent><xs:extension base="t:B"/></xs:complexContent>
                    </xs:complexType>
                    <xs:element name="c" type="t:C"/><xs:element name="d" type="t:D"/>)",
                 "B = attribute a { text }?\n\nt:c = element t:c { B, attribute c { text }? }\n\n"
                 "t:d = element t:d { B }\n\n"},
        RuleCase{"sequences flatten, a sequence in a choice disappears",
                 in_sequence(R"(<xs:sequence><xs:element name="a"/><xs:sequence><xs:element name="b"/></xs:sequence>
                                </xs:sequence><xs:choice><xs:element name="c"/><xs:sequence><xs:element name="d"/>
                                </xs:sequence><xs:any/></xs:choice><xs:group ref="t:G"/>)"),
                 "t:e = element t:e { element t:a { text }, element t:b { text }, (element t:c { text }) }\n\n"}));

// A type whose children name it under `count` prefixes that no layer defines;
// each falls back to the layer's own prefix and so reaches the same definition.
RuleCase one_type_under_many_keys(int count) {
  // Each child has type A again, spelled x1:A, x2:A and so on. For a count of 2 the pattern is "A
  // = element t:c1 { empty }, element t:c2 { empty }": A is already open when a child asks for it,
  // so the child's body is empty. If each spelling counted as a type of its own, every key could
  // open inside the others and the output would grow factorially.
  std::string children;
  std::string expected = "A = ";
  for (int i = 1; i <= count; ++i) {
    const std::string n = std::to_string(i);
    children += "<xs:element name=\"c" + n + "\" type=\"x" + n + ":A\"/>";
    // The separator goes in front of each child but the first, matching the commas of the rendered
    // body.
    expected += (i > 1 ? ", " : "") + std::string("element t:c") + n + " { empty }";
  }
  return RuleCase{"one type reached under many keys is expanded once",
                  "<xs:complexType name=\"A\"><xs:sequence>" + children +
                      "</xs:sequence></xs:complexType><xs:element name=\"a\" type=\"t:A\"/>",
                  expected + "\n\nt:a = element t:a { A }\n\n"};
}

// A type becomes a pattern when nested elements use it at least twice, when it contains itself, or
// when two types use each other. Uses by top-level elements do not count, so x and y each write T
// out. A ring of three is not named; expansion stops on meeting a type that is still open, so a,
// b, c, a ends in "empty". In the ring of extensions the innermost base comes first, hence the
// order c, b, a.
INSTANTIATE_TEST_SUITE_P(
    NamedPatterns, EmissionRule,
    testing::Values(
        RuleCase{"used twice becomes a pattern",
                 R"(<xs:complexType name="T"><xs:attribute name="a"/></xs:complexType>
                    <xs:element name="e"><xs:complexType><xs:sequence><xs:element name="x" type="t:T"/>
                    <xs:element name="y" type="T" minOccurs="0"/></xs:sequence></xs:complexType></xs:element>)",
                 // "T" and "t:T" count as one key: the unqualified value takes the layer prefix
                 "T = attribute a { text }?\n\nt:e = element t:e { element t:x { T }, element t:y { T }? }\n\n"},
        RuleCase{"used once is written out",
                 R"(<xs:complexType name="T"><xs:attribute name="a"/></xs:complexType>
                    <xs:element name="e"><xs:complexType><xs:sequence><xs:element name="x" type="t:T"/>
                    </xs:sequence></xs:complexType></xs:element>)",
                 "t:e = element t:e { element t:x { attribute a { text }? } }\n\n"},
        RuleCase{"used only by top-level elements is written out in each",
                 R"(<xs:complexType name="T"><xs:attribute name="a"/></xs:complexType>
                    <xs:complexType name="E"/>
                    <xs:element name="x" type="t:T"/><xs:element name="y" type="t:T"/><xs:element name="z" type="E"/>)",
                 "t:x = element t:x { attribute a { text }? }\n\nt:y = element t:y { attribute a { text }? }\n\n"
                 "t:z = element t:z { empty }\n\n"},
        RuleCase{"a type that contains itself is a pattern",
                 R"(<xs:complexType name="Tree"><xs:sequence><xs:element name="tree" type="t:Tree" minOccurs="0"
                      maxOccurs="unbounded"/></xs:sequence></xs:complexType>
                    <xs:element name="root" type="t:Tree"/>)",
                 "Tree = element t:tree { Tree }*\n\nt:root = element t:root { Tree }\n\n"},
        RuleCase{"two types that use each other are both patterns",
                 R"(<xs:complexType name="A"><xs:sequence><xs:element name="b" type="t:B" minOccurs="0"/>
                      </xs:sequence></xs:complexType>
                    <xs:complexType name="B"><xs:sequence><xs:element name="a" type="t:A"/></xs:sequence>
                      </xs:complexType>
                    <xs:element name="a" type="t:A"/>)",
                 "A = element t:b { B }?\n\nB = element t:a { A }\n\nt:a = element t:a { A }\n\n"},
        RuleCase{"a ring of three unnamed types ends in empty",
                 R"(<xs:complexType name="A"><xs:sequence><xs:element name="b" type="t:B"/></xs:sequence>
                      </xs:complexType>
                    <xs:complexType name="B"><xs:sequence><xs:element name="c" type="t:C"/></xs:sequence>
                      </xs:complexType>
                    <xs:complexType name="C"><xs:sequence><xs:element name="a" type="t:A"/></xs:sequence>
                      </xs:complexType>
                    <xs:element name="a" type="t:A"/>)",
                 "t:a = element t:a { element t:b { element t:c { element t:a { empty } } } }\n\n"},
        RuleCase{"a ring of three unnamed extensions ends",
                 R"(<xs:complexType name="A"><xs:complexContent><xs:extension base="t:B"><xs:attribute name="a"/>
                      </xs:extension></xs:complexContent></xs:complexType>
                    <xs:complexType name="B"><xs:complexContent><xs:extension base="t:C"><xs:attribute name="b"/>
                      </xs:extension></xs:complexContent></xs:complexType>
                    <xs:complexType name="C"><xs:complexContent><xs:extension base="t:A"><xs:attribute name="c"/>
                      </xs:extension></xs:complexContent></xs:complexType>
                    <xs:element name="a" type="t:A"/>)",
                 "t:a = element t:a { attribute c { text }?, attribute b { text }?, attribute a { text }? }\n\n"},
        one_type_under_many_keys(12)));

// Groups are written out in place, and a group that is still open adds nothing when it is met
// again. Starting from G2 the ring gives b, then G3's c, then G1's a, and stops at G2. The guard
// covers only the path now open: the second reference to G2 gives all three attributes again. An
// attribute with neither name nor ref is dropped, while one with a ref keeps that name as written,
// here o:x.
INSTANTIATE_TEST_SUITE_P(
    AttributeGroups, EmissionRule,
    testing::Values(
        RuleCase{"group that refers to itself",
                 R"(<xs:attributeGroup name="G"><xs:attribute name="a"/><xs:attributeGroup ref="t:G"/>
                      <xs:attribute name="b"/></xs:attributeGroup>
                    <xs:element name="e"><xs:complexType><xs:attributeGroup ref="G"/></xs:complexType></xs:element>)",
                 "t:e = element t:e { attribute a { text }?, attribute b { text }? }\n\n"},
        RuleCase{"ring of three groups",
                 R"(<xs:attributeGroup name="G1"><xs:attribute name="a"/><xs:attributeGroup ref="t:G2"/>
                      </xs:attributeGroup>
                    <xs:attributeGroup name="G2"><xs:attribute name="b"/><xs:attributeGroup ref="t:G3"/>
                      </xs:attributeGroup>
                    <xs:attributeGroup name="G3"><xs:attribute name="c"/><xs:attributeGroup ref="t:G1"/>
                      </xs:attributeGroup>
                    <xs:element name="e"><xs:complexType><xs:attributeGroup ref="t:G2"/>
                      <xs:attributeGroup ref="t:G2"/></xs:complexType></xs:element>)",
                 "t:e = element t:e {\n  attribute b { text }?\n  attribute c { text }?\n  attribute a { text }?\n"
                 "  attribute b { text }?\n  attribute c { text }?\n  attribute a { text }?\n}\n\n"},
        RuleCase{"groups of references only, unknown groups and groups without ref add nothing",
                 R"(<xs:attributeGroup name="Refs"><xs:attributeGroup ref="t:Refs"/></xs:attributeGroup>
                    <xs:element name="e"><xs:complexType><xs:attributeGroup ref="t:Refs"/>
                      <xs:attributeGroup ref="t:Nowhere"/><xs:attributeGroup/><xs:attribute/>
                      <xs:attribute ref="o:x" use="required" default="1"/></xs:complexType></xs:element>)",
                 "t:e = element t:e { attribute o:x { text }  # default: 1 }\n\n"}));

// "K" and "lang" have no prefix inside the group. They are completed with the prefix of the layer
// that defines the group, not of the layer that uses it: K finds the enumeration in layer a, and
// lang becomes a:lang although the element belongs to b.
TEST(XsdToRnc, GroupOfAnotherLayerResolvesAgainstItsOwnPrefix) {
  TempDir dir;
  dir.write("a.xsd", layer_schema(R"(<xs:simpleType name="K"><xs:restriction base="xs:string">
      <xs:enumeration value="one"/></xs:restriction></xs:simpleType>
    <xs:attributeGroup name="G"><xs:attribute name="k" type="K"/><xs:attribute ref="lang"/></xs:attributeGroup>)",
                                  "a", "urn:a"));
  dir.write("b.xsd", layer_schema(R"(<xs:element name="e"><xs:complexType><xs:attributeGroup ref="a:G"/>
    </xs:complexType></xs:element>)",
                                  "b", "urn:b"));
  EXPECT_EQ(convert_text(dir), kHeader + "namespace a = \"urn:a\"\nnamespace b = \"urn:b\"\n\n" + kRule +
                                   "# A LAYER (a:)\n\n# K: one\n\n" + kRule +
                                   "# B LAYER (b:)\n\nb:e = element b:e { attribute k { \"one\" }?, "
                                   "attribute a:lang { text }? }\n\n");
}

// A complex type behaves differently from an attribute group here: its nested elements take the
// prefix of the layer in which it is expanded. The element "in", defined in layer a, therefore
// comes out as b:in.
TEST(XsdToRnc, TypeOfAnotherLayerIsExpandedWithTheCurrentPrefix) {
  TempDir dir;
  dir.write("a.xsd", layer_schema(R"(<xs:complexType name="T"><xs:sequence><xs:element name="in"/></xs:sequence>
    </xs:complexType>)",
                                  "a", "urn:a"));
  dir.write("b.xsd", layer_schema(R"(<xs:element name="e"><xs:complexType><xs:sequence>
    <xs:element name="x" type="a:T"/><xs:element name="y" type="T"/></xs:sequence></xs:complexType></xs:element>)",
                                  "b", "urn:b"));
  // "T" in layer b falls back to (b, T), which no file defines, so it is not a known type.
  const std::string text = convert_text(dir);
  // Searches for one line instead of comparing the whole text, since the rest of the output is not
  // what this test is about.
  EXPECT_NE(text.find("b:e = element b:e { element b:x { element b:in { text } }, element b:y { T } }\n"),
            std::string::npos)
      << text;
}

TEST(XsdToRnc, EmptyDirectoriesGiveTheHeaderOnly) {
  TempDir dir;
  EXPECT_EQ(convert_text(dir), kHeader + "\n");
  dir.write("readme.txt", "x");
  // The broken files prove that they are skipped and not just silent: parsing either would fail
  // the conversion. The extension has to be lower-case ".xsd", and subdirectories are not
  // searched.
  dir.write("UPPER.XSD", "<broken");
  fs::create_directory(dir.path() / "sub");
  dir.write("sub/inner.xsd", "<broken");
  EXPECT_EQ(convert_text(dir), kHeader + "\n");
}

TEST(XsdToRnc, FilesWithoutUsableNamespaceAreLeftOut) {
  TempDir dir;
  // Four reasons to leave a file out: no target namespace, an empty one, a target namespace
  // declared without a prefix, and one on the excluded list. None of the four gives a layer or a
  // namespace line, and none is an error.
  dir.write("a.xsd", R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"/>)");
  dir.write("b.xsd", R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" targetNamespace=""/>)");
  dir.write("c.xsd", R"(<schema xmlns="http://www.w3.org/2001/XMLSchema" targetNamespace="urn:c"/>)");
  dir.write("d.xsd", layer_schema("", "d", "urn:d"));
  const auto excluded = std::vector<std::string>{"urn:d"};
  const auto schema = xsd_to_rnc(dir.path(), excluded);
  ASSERT_TRUE(schema) << schema.error().display();
  EXPECT_EQ(display(*schema), kHeader + "\n");
  // The three comment lines of the header stay, even if no file contributes anything.
  EXPECT_EQ(schema->header.size(), 3u);
}

TEST(XsdToRnc, LayersFollowPathsAndNamespacesFollowPrefixes) {
  TempDir dir;
  // The files are written in the order b, a, c, so the result cannot depend on the order of
  // creation. Layers come out by file path and are named after the file, which makes a.xsd "A
  // LAYER (z:)", while the namespace lines are sorted by prefix.
  dir.write("b.xsd", layer_schema(R"(<xs:complexType name="T"/><xs:element name="x" type="y:T"/>)", "y", "urn:y1"));
  dir.write("a.xsd", layer_schema("", "z", "urn:z"));
  // The two nested uses of y:T in this file make T a pattern for the other file as well: x in
  // b.xsd is a top-level element and would not count, yet it is written with the name T.
  dir.write("c.xsd", layer_schema(R"(<xs:complexType name="T"/><xs:element name="w"><xs:complexType><xs:sequence>
    <xs:element name="m" type="y:T"/><xs:element name="n" type="y:T"/></xs:sequence></xs:complexType></xs:element>)",
                                  "y", "urn:y2"));
  // Two files share the prefix y: both give a layer and a namespace line; the
  // pattern T (c.xsd replaces b.xsd's definition) is written in the first layer only.
  EXPECT_EQ(convert_text(dir),
            kHeader + "namespace y = \"urn:y1\"\nnamespace y = \"urn:y2\"\nnamespace z = \"urn:z\"\n\n" + kRule +
                "# A LAYER (z:)\n\n" + kRule + "# B LAYER (y:)\n\nT = \n\ny:x = element y:x { T }\n\n" + kRule +
                "# C LAYER (y:)\n\ny:w = element y:w { element y:m { T }, element y:n { T } }\n\n");
}

TEST(XsdToRnc, LayerNameIsDecodedLossily) {
  TempDir dir;
  // The byte 0xFF cannot occur in UTF-8 and is replaced by U+FFFD. The final ".xsd" alone is cut
  // off, so the inner dot stays, and the letters are put in upper case. In the literal, the hex
  // escape ends at "-", which is not a hex digit.
  dir.write("caf\xff-x.y.xsd", layer_schema(""));
  EXPECT_EQ(convert_text(dir), kHeader + "namespace t = \"urn:t\"\n\n" + kRule + "# CAF\uFFFD-X.Y LAYER (t:)\n\n");
}

struct FailureCase {
  std::string label;
  std::vector<std::pair<std::string, std::string>> files;  // name, content; a name ending in "/" is a directory
  std::vector<std::string> excluded;
  ErrorKind kind;
  // Only the start of the message is compared, which leaves room for details after it, such as the
  // parser's own wording. "{dir}" stands for the temporary directory, whose name differs from run
  // to run.
  std::string display_prefix;
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }
};

class XsdToRncFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(XsdToRncFailure, GivesItsError) {
  TempDir dir;
  for (const auto& [name, content] : GetParam().files) {
    // A trailing slash marks an entry to be made as a directory; its content text is then ignored.
    if (name.ends_with('/'))
      fs::create_directory(dir.path() / name);
    else
      dir.write(name, content);
  }
  const auto schema = xsd_to_rnc(dir.path(), GetParam().excluded);
  ASSERT_FALSE(schema);
  EXPECT_EQ(schema.error().kind(), GetParam().kind);
  std::string prefix = GetParam().display_prefix;
  // Replaces the five characters of "{dir}" at their first occurrence; a prefix without the mark
  // is used as it is.
  if (const auto at = prefix.find("{dir}"); at != std::string::npos) prefix.replace(at, 5, dir.path().string());
  EXPECT_TRUE(schema.error().display().starts_with(prefix)) << schema.error().display();
}

// One bad file fails the whole conversion, even next to a good one. An excluded namespace does not
// spare a file from being parsed, so malformed content in it is still an error. A directory named
// like a schema is reported and not skipped, and a file that is not UTF-8 counts as an I/O error,
// not as a parse error. An empty file is malformed XML.
INSTANTIATE_TEST_SUITE_P(
    Table, XsdToRncFailure,
    testing::Values(
        FailureCase{"malformed file", {{"a.xsd", layer_schema("")}, {"b.xsd", "<xs:schema><open>"}}, {},
                    ErrorKind::XmlParse, "XML parse error: {dir}/b.xsd: line 1: "},
        FailureCase{"malformed file of an excluded namespace",
                    {{"a.xsd", "<xs:schema xmlns:e='urn:e' targetNamespace='urn:e'><</xs:schema>"}},
                    {"urn:e"},
                    ErrorKind::XmlParse,
                    "XML parse error: "},
        FailureCase{"empty file", {{"a.xsd", ""}}, {}, ErrorKind::XmlParse, "XML parse error: "},
        FailureCase{"directory with the extension", {{"a.xsd/", ""}}, {}, ErrorKind::Io,
                    "I/O error: {dir}/a.xsd: Is a directory (os error 21)"},
        FailureCase{"file that is not UTF-8", {{"a.xsd", "<a x='\xe9'/>"}}, {}, ErrorKind::Io, "I/O error: "}));

// The error names the directory that could not be listed.
TEST(XsdToRnc, UnreadableDirectoryIsAnIoError) {
  // A directory that does not exist is an error, in contrast to an empty one, which gives the bare
  // header.
  const auto missing = xsd_to_rnc("/nonexistent/korvane/schemas", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
  EXPECT_EQ(missing.error().display(),
            "I/O error: /nonexistent/korvane/schemas: No such file or directory (os error 2)");

  TempDir dir;
  dir.write("plain", "x");
  // A path that exists but is a plain file fails with the system's own, different reason, so the
  // two mistakes can be told apart.
  const auto not_dir = xsd_to_rnc(dir.path() / "plain", {});
  ASSERT_FALSE(not_dir);
  EXPECT_EQ(not_dir.error().display(), "I/O error: " + (dir.path() / "plain").string() + ": Not a directory (os error 20)");
}

TEST(XsdToRnc, FifoWithTheExtensionIsRefusedWithoutWaiting) {
  TempDir dir;
  dir.write("a.xsd", layer_schema(""));
  // Opening a FIFO for reading normally blocks until a writer opens it, and no writer ever comes
  // here. The kind of the file must be checked without such a wait, or this test would hang
  // instead of failing.
  ASSERT_EQ(::mkfifo((dir.path() / "b.xsd").c_str(), 0600), 0);
  const auto schema = xsd_to_rnc(dir.path(), {});
  ASSERT_FALSE(schema);
  EXPECT_EQ(schema.error().kind(), ErrorKind::Io);
  EXPECT_EQ(schema.error().display(), "I/O error: " + (dir.path() / "b.xsd").string() + ": not a regular file");
}

// Definitions that use each other in a chain of `length` links, each link
// one level deeper than the last: element types, extension bases or
// attribute groups.
std::string chain_schema(const std::string& kind, int length) {
  std::string body;
  for (int i = 0; i < length; ++i) {
    // Despite its name, last is empty for the final link and a copy of next for the others; the
    // code below tests it for emptiness only. With a length of 3, D0 uses t:D1, D1 uses t:D2, and
    // D2 uses nothing further.
    const std::string next = "t:D" + std::to_string(i + 1), last = i + 1 == length ? "" : next;
    const std::string name = "D" + std::to_string(i);
    if (kind == "element type") {
      body += "<xs:complexType name='" + name + "'><xs:sequence>" +
              (last.empty() ? "" : "<xs:element name='e' type='" + next + "'/>") + "</xs:sequence></xs:complexType>";
    } else if (kind == "extension base") {
      // An extension cannot go without a base, so the final link extends xs:anyType. The other two
      // kinds simply leave the reference out.
      body += "<xs:complexType name='" + name + "'><xs:complexContent><xs:extension base='" +
              (last.empty() ? "xs:anyType" : next) + "'><xs:attribute name='a" + std::to_string(i) +
              "'/></xs:extension></xs:complexContent></xs:complexType>";
    } else {
      body += "<xs:attributeGroup name='" + name + "'><xs:attribute name='a" + std::to_string(i) + "'/>" +
              (last.empty() ? "" : "<xs:attributeGroup ref='" + next + "'/>") + "</xs:attributeGroup>";
    }
  }
  // The root element is what leads into the chain at D0. A group cannot serve as an element's
  // type, so for that kind the reference sits inside an inline complex type.
  body += kind == "attribute group"
              ? "<xs:element name='root'><xs:complexType><xs:attributeGroup ref='t:D0'/></xs:complexType></xs:element>"
              : "<xs:element name='root' type='t:D0'/>";
  return layer_schema(body);
}

// Long chains are refused with a parse error naming the file, instead of
// exhausting the stack; chains within the limit convert.
TEST(XsdToRnc, DefinitionsNestingTooDeeplyAreRefused) {
  for (const std::string kind : {"element type", "extension base", "attribute group"}) {
    TempDir dir;
    dir.write("t.xsd", chain_schema(kind, 200));
    // 200 links stay under the limit of 256 levels and must convert for each kind.
    EXPECT_TRUE(xsd_to_rnc(dir.path(), {})) << kind;
    // Overwrites the same file with a chain far past the limit. Each definition in it is small and
    // legal by itself, so the depth arises only while the references are followed.
    dir.write("t.xsd", chain_schema(kind, 20000));
    const auto deep = xsd_to_rnc(dir.path(), {});
    ASSERT_FALSE(deep) << kind;
    EXPECT_EQ(deep.error().display(), "XML parse error: " + (dir.path() / "t.xsd").string() +
                                          ": element bodies and attribute groups nest deeper than 256 levels")
        << kind;
  }
}

struct PrefixCase {
  std::string label;
  std::string text;
  // Empty when the text declares no usable prefix for the namespace.
  std::optional<std::string> prefix;
  friend void PrintTo(const PrefixCase& c, std::ostream* os) { *os << c.label; }
};

class FindPrefix : public testing::TestWithParam<PrefixCase> {};

// The namespace looked for is "urn:n" in each row. The text is scanned as it stands and not parsed
// as XML, so a bare fragment will do as input.
TEST_P(FindPrefix, ReadsTheRawText) { EXPECT_EQ(find_prefix(GetParam().text, "urn:n"), GetParam().prefix); }

// Blanks are allowed around the equals sign but not inside the quotes, and the opening and closing
// quote must be the same. A default declaration has no prefix and does not count. In the last row
// the text is cut where the next "xmlns:" begins, so the piece is n="urn:n without its closing
// quote, and the quote further on cannot complete it.
INSTANTIATE_TEST_SUITE_P(
    Table, FindPrefix,
    testing::Values(PrefixCase{"double quotes", R"(<s xmlns:n="urn:n">)", "n"},
                    PrefixCase{"single quotes and blanks", "<s xmlns:n \t=\n 'urn:n'>", "n"},
                    PrefixCase{"later declaration wins over another namespace",
                               R"(<s targetNamespace="urn:n" xmlns:o="urn:o" xmlns:n="urn:n">)", "n"},
                    PrefixCase{"first match wins", R"(<s xmlns:a="urn:n" xmlns:b="urn:n">)", "a"},
                    PrefixCase{"default namespace only", R"(<s xmlns="urn:n" targetNamespace="urn:n">)", std::nullopt},
                    PrefixCase{"mismatched quotes", R"(<s xmlns:n="urn:n'>)", std::nullopt},
                    PrefixCase{"no equals sign", "xmlns:n", std::nullopt},
                    PrefixCase{"value must match exactly", R"(<s xmlns:n="urn:n2" xmlns:m=" urn:n">)", std::nullopt},
                    PrefixCase{"closing mark in the next piece does not count", "xmlns:n=\"urn:nxmlns:\"",
                               std::nullopt}));

TEST(RncType, MapsBuiltInNames) {
  // Both xs: and xsd: are recognised. After either, string becomes text, decimal and integer lose
  // the prefix, and the other names here come out under xsd:. A bare prefix gives an empty name. A
  // name with another prefix passes through unchanged, as xsi:string does, and so does "x", but a
  // bare "string" is still turned into text.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"xs:", ""},           {"xsd:", ""},           {"xs:string", "text"},    {"xsd:string", "text"},
      {"string", "text"},    {"xs:decimal", "decimal"}, {"xs:integer", "integer"}, {"xs:ID", "xsd:ID"},
      {"xsd:IDREF", "xsd:IDREF"}, {"xs:date", "xsd:date"}, {"xs:dateTime", "xsd:dateTime"},
      {"t:Foo", "t:Foo"},    {"xsi:string", "xsi:string"}, {"x", "x"}, {"", ""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(rnc_type(input), expected) << input;
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
