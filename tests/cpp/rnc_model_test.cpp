/*
 * Pins, byte for byte, the text that display, format_body_items and wrap_comment give for RNC
 * schema models. Small builder functions put body items together, and two parameterised tables
 * plus several plain tests compare the rendered strings with literals. A larger sample schema is
 * rendered twice over: once against a fixture file, and once into a stream buffer that stops
 * accepting bytes at a chosen point. Most expected strings carry their exact spaces and line
 * feeds, so a change in spacing alone makes tests fail.
 */
#include "xml/rnc/model.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <streambuf>
#include <string>

namespace {
namespace KORVANE_TEST_FILE {

namespace {

using namespace korvane_xml::rnc::model;
using Q = RncQuantifier;
using Items = std::vector<RncBodyItem>;

// The default value comes last here so that most calls can omit it, but RncAttribute takes it
// before the quantifier. The initializer is positional, so the two orders must not be mixed up.
RncBodyItem attr(std::string name, std::string datatype, Q q = Q::One, std::optional<std::string> def = {}) {
  return {RncAttribute{std::move(name), std::move(datatype), std::move(def), q}};
}
RncBodyItem elem(std::string prefix, std::string name, Items body, Q q = Q::One) {
  return {RncElement{std::move(prefix), std::move(name), std::move(body), q}};
}
RncBodyItem ref(std::string name) { return {RncBodyItem::Ref{std::move(name)}}; }
RncBodyItem datatype(std::string name) { return {RncBodyItem::Datatype{std::move(name)}}; }
// Plain text has no item type of its own: it is a datatype whose name is "text", and it prints as
// that name.
RncBodyItem text() { return datatype("text"); }
RncBodyItem choice(Items alternatives, Q q) { return {RncBodyItem::Choice{q, std::move(alternatives)}}; }
RncBodyItem mixed(Items items) { return {RncBodyItem::Mixed{std::move(items)}}; }
RncBodyItem empty() { return {RncBodyItem::Empty{}}; }
RncBodyItem any(Q q) { return {RncBodyItem::AnyElement{q}}; }
RncBodyItem pattern(std::string p) { return {RncBodyItem::PatternText{std::move(p)}}; }
// Values are passed bare, since display adds the surrounding quotes: a and b come out as "a" |
// "b".
RncBodyItem values(std::vector<std::string> v) { return {RncBodyItem::ValueChoice{std::move(v)}}; }

// Needed for multi-byte characters, because std::string(n, c) can repeat only a single char. The
// count is in pieces, so 23 copies of a three-byte character give 69 bytes; zero or less gives an
// empty string.
std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Binary mode keeps line endings as stored, which the exact comparison depends on. A file that
// can't be opened gives an empty string, not an error, so a missing fixture shows up as a mismatch
// against "".
std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(KORVANE_SOURCE_DIR) + "/tests/fixtures/rnc/" + name, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

struct ItemCase {
  std::string label;
  RncBodyItem item;
  std::string expected;
  // googletest finds this by argument-dependent lookup and prints the label when it reports a
  // parameter, instead of a raw byte dump of the struct.
  friend void PrintTo(const ItemCase& c, std::ostream* os) { *os << c.label; }
};

class BodyItemDisplay : public testing::TestWithParam<ItemCase> {};

TEST_P(BodyItemDisplay, RendersItsText) { EXPECT_EQ(display(GetParam().item), GetParam().expected); }

// A quantifier follows the closing brace or parenthesis, and Q::One adds nothing, so a one-item
// choice is "(x)" while an empty optional one is "()?". An empty element body leaves two spaces
// between the braces, one from each side of the empty joined text.
INSTANTIATE_TEST_SUITE_P(
    Table, BodyItemDisplay,
    testing::Values(
        ItemCase{"attribute", attr("id", "xsd:ID"), "attribute id { xsd:ID }"},
        ItemCase{"optional attribute with default", attr("kind", "text", Q::Optional, "a b"),
                 "attribute kind { text }?  # default: a b"},
        ItemCase{"referenced attribute", attr("xml:lang", "text", Q::Optional), "attribute xml:lang { text }?"},
        ItemCase{"element with empty body", elem("p", "e", {}), "element p:e {  }"},
        ItemCase{"element quantifiers", elem("p", "e", {text(), ref("T")}, Q::OneOrMore),
                 "element p:e { text, T }+"},
        ItemCase{"nested element", elem("p", "a", {elem("p", "b", {empty()}, Q::Optional)}, Q::ZeroOrMore),
                 "element p:a { element p:b { empty }? }*"},
        ItemCase{"ref unchanged", ref("spec:node"), "spec:node"},
        ItemCase{"choice of two elements", choice({elem("p", "a", {text()}), elem("p", "b", {text()})}, Q::ZeroOrMore),
                 "(element p:a { text } | element p:b { text })*"},
        ItemCase{"choice with one quantifier", choice({ref("x")}, Q::One), "(x)"},
        ItemCase{"empty choice", choice({}, Q::Optional), "()?"},
        ItemCase{"mixed", mixed({attr("a", "text"), elem("p", "em", {text()})}),
                 "mixed { attribute a { text }, element p:em { text } }"},
        ItemCase{"datatype", datatype("xsd:dateTime"), "xsd:dateTime"},
        ItemCase{"empty", empty(), "empty"},
        ItemCase{"any element once", any(Q::One), "anyElement"},
        ItemCase{"any element many", any(Q::ZeroOrMore), "anyElement*"},
        ItemCase{"pattern text", pattern("[a-z]+"), "text  # pattern: [a-z]+"},
        ItemCase{"value choice", values({"a", "b c", "\"q\""}), "\"a\" | \"b c\" | \"\"q\"\""},
        ItemCase{"single value", values({"x"}), "\"x\""},
        ItemCase{"default then next item", elem("p", "e", {attr("a", "text", Q::Optional, "1"), text()}),
                 "element p:e { attribute a { text }?  # default: 1, text }"}));

TEST(RncDisplay, SmallTypes) {
  EXPECT_EQ(display(RncNamespace{"spec", "urn:korvane:spec"}), "namespace spec = \"urn:korvane:spec\"");
  EXPECT_EQ(display(RncEnumSummary{"Status", {"draft", "final"}}), "# Status: draft | final");
  EXPECT_EQ(display(RncEnumSummary{"One", {"x"}}), "# One: x");
  // A pattern without items keeps the space after the equals sign.
  EXPECT_EQ(display(RncPattern{"T", {}, {}}), "T = ");
  EXPECT_EQ(display(RncPattern{"T", {text(), ref("U")}, "Two\nlines"}), "# Two\n# lines\nT = text, U");
  EXPECT_EQ(format_body_items({}), "");
  EXPECT_EQ(format_body_items({text(), empty()}), "text, empty");
}

// A body of `n` bytes once joined: one datatype item of that length.
Items body_of_length(std::size_t n) { return {datatype(std::string(n, 'x'))}; }

// The limit applies to the joined body alone, not to the whole line: with a 69-byte body the
// inline form is already 20 + 69 + 2 = 91 bytes long.
TEST(RncDisplay, GlobalElementSwitchesToBlockAtSeventyBytes) {
  EXPECT_EQ(display(RncGlobalElement{"p", "e", body_of_length(69), {}}),
            "p:e = element p:e { " + std::string(69, 'x') + " }");
  EXPECT_EQ(display(RncGlobalElement{"p", "e", body_of_length(70), {}}),
            "p:e = element p:e {\n  " + std::string(70, 'x') + "\n}");

  // Joined with ", ": 33 + 2 + 35 = 70 bytes; the block form drops the commas.
  const Items two{datatype(std::string(33, 'a')), datatype(std::string(35, 'b'))};
  EXPECT_EQ(display(RncGlobalElement{"p", "e", two, "Note"}),
            "# Note\np:e = element p:e {\n  " + std::string(33, 'a') + "\n  " + std::string(35, 'b') + "\n}");

  // Widths are bytes: 23 three-byte characters are 69 bytes, 24 are 72.
  const std::string dashes = repeat("\u2013", 23);
  EXPECT_EQ(display(RncGlobalElement{"p", "e", {datatype(dashes)}, {}}), "p:e = element p:e { " + dashes + " }");
  EXPECT_TRUE(display(RncGlobalElement{"p", "e", {datatype(dashes + "\u2013")}, {}}).ends_with("\n}"));
}

struct WrapCase {
  std::string label;
  std::string text;
  std::size_t width;
  std::vector<std::string> lines;
  friend void PrintTo(const WrapCase& c, std::ostream* os) { *os << c.label; }
};

class WrapComment : public testing::TestWithParam<WrapCase> {};

TEST_P(WrapComment, GivesLines) { EXPECT_EQ(wrap_comment(GetParam().text, GetParam().width), GetParam().lines); }

// The longest word that fits at width 78, as the "# " prefix takes 2 bytes of each line; k77 is
// one byte too long.
const std::string k76(76, 'w');
const std::string k77(77, 'w');

// Text is split at line feeds first, and each piece is wrapped by itself, so an empty or blank
// piece still gives a "# " line. Other white space, including U+2028, collapses to one space and
// doesn't start a line. At width 78 there are 76 bytes for content: 38 + 1 + 37 = 76 stays whole,
// 38 + 1 + 38 = 77 wraps. A word is never cut, even when it exceeds the limit. Width 7 leaves 5
// bytes, just enough for "ab cd".
INSTANTIATE_TEST_SUITE_P(
    Table, WrapComment,
    testing::Values(
        WrapCase{"empty text", "", 78, {"# "}},
        WrapCase{"trailing line feed", "a\n", 78, {"# a", "# "}},
        WrapCase{"empty line inside", "a\n\nb", 78, {"# a", "# ", "# b"}},
        WrapCase{"blank line inside", "a\n \t \nb", 78, {"# a", "# ", "# b"}},
        WrapCase{"white space collapses", "  one \t two\r\n three  ", 78, {"# one two", "# three"}},
        WrapCase{"unicode white space", "\u3000a\u00a0b\u2028c\u2003", 78, {"# a b c"}},
        WrapCase{"no-break space inside a word is white space", "x\u00a0y", 78, {"# x y"}},
        WrapCase{"exactly the width fits", std::string(38, 'a') + " " + std::string(37, 'b'), 78,
                 {"# " + std::string(38, 'a') + " " + std::string(37, 'b')}},
        WrapCase{"one byte more wraps", std::string(38, 'a') + " " + std::string(38, 'b'), 78,
                 {"# " + std::string(38, 'a'), "# " + std::string(38, 'b')}},
        WrapCase{"long word stands alone", "a " + k77 + " b", 78, {"# a", "# " + k77, "# b"}},
        WrapCase{"word of the width", k76 + " c", 78, {"# " + k76, "# c"}},
        // 38 two-byte characters: 76 bytes, so "x" and the word make 78 bytes but 40 characters.
        WrapCase{"widths are bytes", "x " + repeat("\u00e9", 38), 78, {"# x", "# " + repeat("\u00e9", 38)}},
        WrapCase{"fits in bytes", "x " + repeat("\u00e9", 37), 78, {"# x " + repeat("\u00e9", 37)}},
        WrapCase{"narrow width", "ab cd ef", 7, {"# ab cd", "# ef"}},
        WrapCase{"width two or less is the content width", "a b c", 2, {"# a", "# b", "# c"}}));

TEST(RncDisplay, LayerHeading) {
  const RncLayer bare{.name = "my-layer", .prefix = "m", .patterns = {}, .elements = {}, .enums = {}, .description = {}};
  // Only the name is upper-cased; the prefix stays as given. The heading ends with an empty line
  // even when the layer has no content.
  EXPECT_EQ(display(bare), "# " + std::string(50, '=') + "\n# MY-LAYER LAYER (m:)\n\n");

  RncLayer described = bare;
  described.name = "stra\u00dfe";  // full mapping: one character becomes two
  described.description = "About it.";
  EXPECT_EQ(display(described), "# " + std::string(50, '=') + "\n# STRASSE LAYER (m:)\n# About it.\n\n");
}

TEST(RncDisplay, SchemaWithoutNamespacesKeepsBothEmptyLines) {
  // One empty line closes the header comments and the other closes the namespace block, which is
  // kept although no namespace is listed.
  EXPECT_EQ(display(RncSchema{{"h1", "h2"}, {}, {}}), "# h1\n# h2\n\n\n");
}

// Shared by the golden test and the failing-sink test. Any change here that alters the rendered
// text needs the same change in model.rnc, and the text must stay longer than 300 bytes, the
// largest fixed limit used below.
RncSchema sample_schema() {
  RncLayer spec{.name = "spec", .prefix = "spec", .patterns = {}, .elements = {}, .enums = {},
                .description = "The core layer.\nHolds nodes."};
  // The status datatype is one ready-made string that already holds its quotes and bar, unlike
  // items built with values(). Marker covers a pattern with neither items nor documentation.
  spec.patterns = {
      RncPattern{"Node",
                 {attr("id", "xsd:ID"), attr("status", "\"draft\" | \"final\"", Q::Optional, "draft"),
                  elem("spec", "title", {text()}),
                  choice({elem("spec", "para", {ref("Inline")}, Q::ZeroOrMore), ref("spec:note")}, Q::ZeroOrMore)},
                 "A node."},
      RncPattern{"Inline", {mixed({elem("spec", "em", {text()}, Q::ZeroOrMore)})}, {}},
      RncPattern{"Marker", {}, {}},
  };
  spec.elements = {
      RncGlobalElement{"spec", "korvane",
                       {attr("version", "text"), attr("xml:lang", "text", Q::Optional),
                        elem("spec", "node", {ref("Node")}, Q::OneOrMore), any(Q::ZeroOrMore)},
                       {}},
      RncGlobalElement{"spec", "note", {text()}, "A free note."},
  };
  spec.enums = {RncEnumSummary{"Status", {"draft", "final"}}, RncEnumSummary{"Kind", {"a", "b"}}};

  // This layer has no patterns, enums or description, so the golden text also covers a layer where
  // those parts are empty.
  RncLayer rel{.name = "my-rel", .prefix = "rel", .patterns = {}, .elements = {}, .enums = {}, .description = {}};
  rel.elements = {
      RncGlobalElement{"rel", "link", {attr("rel:target", "text"), empty()}, {}},
      RncGlobalElement{"rel", "kind", {values({"a", "b"})}, {}},
      RncGlobalElement{"rel", "code", {pattern("[A-Z]{3}")}, {}},
  };
  return RncSchema{{"Korvane Schema \u2013 RELAX NG Compact Notation",
                    "Auto-generated from XSD. For LLM/agent consumption.", "All files share root: <spec:korvane>"},
                   {{"spec", "urn:korvane:spec"}, {"rel", "urn:korvane:relation"}},
                   {spec, rel}};
}

TEST(RncDisplay, SchemaMatchesGoldenText) { EXPECT_EQ(display(sample_schema()), read_fixture("model.rnc")); }

// Accepts `limit` bytes, then refuses every write.
class LimitedBuffer : public std::streambuf {
 public:
  // No put area is ever set, so each character written to the stream ends up in overflow. That
  // makes the limit exact to the byte.
  explicit LimitedBuffer(std::size_t limit) : limit_(limit) {}
  const std::string& written() const { return written_; }
  int refused() const { return refused_; }

 protected:
  int_type overflow(int_type ch) override {
    // An eof argument carries no character to store, so it must report success without touching
    // the counters; returning eof itself would signal failure.
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    // The check runs before storing, so exactly limit_ bytes are accepted and the next one is
    // refused. Returning eof is what makes the stream set its bad bit.
    if (written_.size() >= limit_) {
      ++refused_;
      return traits_type::eof();
    }
    written_ += traits_type::to_char_type(ch);
    return ch;
  }

 private:
  std::size_t limit_;
  std::string written_;
  int refused_ = 0;
};

// The limits fail at the first byte, early on, further in, and at the very last byte. What was
// accepted must be an exact prefix of the full text.
TEST(RncDisplay, FailingSinkStopsTheDisplayAndReportsIt) {
  const std::string full = display(sample_schema());
  for (const std::size_t limit : {std::size_t{0}, std::size_t{10}, std::size_t{300}, full.size() - 1}) {
    // Each limit needs a fresh buffer and stream, because the bad bit and the refusal count would
    // carry over.
    LimitedBuffer buffer(limit);
    std::ostream out(&buffer);
    out << sample_schema();
    EXPECT_TRUE(out.bad()) << limit;
    EXPECT_EQ(buffer.written(), full.substr(0, limit));
    // Once the bad bit is set, ordinary insertions no longer reach the buffer. A count above 1
    // would mean that output was still being pushed after the failure.
    EXPECT_EQ(buffer.refused(), 1) << "writes went on after the failure, limit " << limit;
  }
  // A limit equal to the text length must succeed, since a refusal needs one more byte than the
  // limit. This also shows that streaming and the string form give the same bytes.
  LimitedBuffer roomy(full.size());
  std::ostream out(&roomy);
  out << sample_schema();
  EXPECT_TRUE(out.good());
  EXPECT_EQ(roomy.written(), full);
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
