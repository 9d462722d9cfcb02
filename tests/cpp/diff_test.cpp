/*
 * Compares pairs of XML texts and checks which differences count, in what order they are reported
 * and how paths, text form and JSON spell them. Most tests go through diff_of(), which turns two
 * texts into a list of changes, and compare that list or its whole display() or to_json() output,
 * so an extra or reordered change fails too. The table of cases holds one matching rule per row.
 * The last tests cover malformed input, nesting as deep as the parser allows on a small stack, and
 * external entities. Tests share no state.
 */
#include "xml/diff.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>

#include "xml/libxml.hpp"

namespace {
namespace KORVANE_TEST_FILE {

using korvane_xml::diff::AttributeChanged;
using korvane_xml::diff::diff_xml;
using korvane_xml::diff::ElementAdded;
using korvane_xml::diff::ElementRemoved;
using korvane_xml::diff::TextChanged;
using korvane_xml::diff::XmlChange;
using korvane_xml::diff::XmlDiff;
using korvane_xml::diff::XmlPath;
using korvane_xml::error::ErrorKind;

namespace {

// ASSERT macros cannot be used in a function that returns a value, so a parse failure is recorded
// here and the test goes on with an empty diff.
XmlDiff diff_of(std::string_view old_text, std::string_view new_text) {
  auto result = diff_xml(old_text, new_text);
  EXPECT_TRUE(result) << result.error().display();
  return result.value_or(XmlDiff{});
}

// Fixes the order of changes within one parent: matched children first, each with its attributes
// before its text, then added children, then removed ones. An element with an id is named by it,
// as in spec[@id="s"], and one without by its name alone when it has no sibling of that name.
TEST(DiffXml, AttributesTextAndChildren) {
  const XmlDiff diff = diff_of(R"(<spec id="s"><a x="1">hi</a><b/></spec>)",
                               R"(<spec id="s"><a x="2" y="3">hello</a><c/></spec>)");
  const XmlPath a({R"(spec[@id="s"])", "a"});
  const XmlPath root({R"(spec[@id="s"])"});
  const std::vector<XmlChange> expected{
      AttributeChanged{a, "x", "1", "2"},
      AttributeChanged{a, "y", std::nullopt, "3"},
      TextChanged{a, "hi", "hello"},
      ElementAdded{root.child("c"), "<c/>"},
      ElementRemoved{root.child("b"), "<b/>"},
  };
  EXPECT_EQ(diff.changes, expected);
  EXPECT_EQ(display(diff),
            "  ~ /spec[@id=\"s\"]/a/@x: \"1\" -> \"2\"\n"
            "  ~ /spec[@id=\"s\"]/a/@y: (added) \"3\"\n"
            "  ~ /spec[@id=\"s\"]/a\n"
            "    text: \"hi\" -> \"hello\"\n"
            "  + /spec[@id=\"s\"]/c\n"
            "  - /spec[@id=\"s\"]/b\n");
  // The quotes inside a path are escaped for JSON, and an attribute that did not exist before has
  // null as its old value, which keeps it apart from an empty one.
  EXPECT_EQ(to_json(diff),
            R"({"changes":[)"
            R"({"type":"attribute_changed","path":"/spec[@id=\"s\"]/a","name":"x","old":"1","new":"2"},)"
            R"({"type":"attribute_changed","path":"/spec[@id=\"s\"]/a","name":"y","old":null,"new":"3"},)"
            R"({"type":"text_changed","path":"/spec[@id=\"s\"]/a","old":"hi","new":"hello"},)"
            R"({"type":"element_added","path":"/spec[@id=\"s\"]/c","content":"<c/>"},)"
            R"({"type":"element_removed","path":"/spec[@id=\"s\"]/b","content":"<b/>"}]})");
}

// One pair of documents with its expected diff. The label also becomes part of the test's name, so
// it must be unique and made of letters, digits and underscores.
struct DiffCase {
  const char* label;
  const char* old_text;
  const char* new_text;
  const char* display;  // the expected text form of the whole diff
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of DiffCase.
// Without it a failure would print the struct's raw bytes.
void PrintTo(const DiffCase& c, std::ostream* os) { *os << c.label; }

class DiffCases : public ::testing::TestWithParam<DiffCase> {};

TEST_P(DiffCases, TextForm) {
  const DiffCase& c = GetParam();
  EXPECT_EQ(display(diff_of(c.old_text, c.new_text)), c.display);
}

// Children pair by name and id, or, without an id, by name and position among those without one.
// Inserting x between a and b therefore reads as b changed to x plus a third i added, while with
// ids it is a single addition. The number in a path counts differently: it includes siblings with
// an id, so the lone item without one in PositionCountsSiblingsWithId is item[2]. Comments and
// blank text count only when both sides have one to compare; processing instructions are ignored.
INSTANTIATE_TEST_SUITE_P(
    Structure, DiffCases,
    ::testing::Values(
        DiffCase{"Identical", "<r a='1'><x>t</x></r>", "<r a='1'><x>t</x></r>", ""},
        DiffCase{"OnlyOutsideRoot", "<?pi a?><!--one--><r/>", "<!--two--><r/><?pi b?>\n", ""},
        DiffCase{"QuotingAndEscapesDoNotCount", "<r a='x&amp;y'>a&lt;b</r>", "<r a=\"x&#38;y\"><![CDATA[a<b]]></r>",
                 ""},
        DiffCase{"RootsDiffer", "<a/>", "<b id='1'/>", "  - /b[@id=\"1\"]\n  + /b[@id=\"1\"]\n"},
        DiffCase{"RootsDifferInNamespace", "<a xmlns='urn:1'/>", "<a xmlns='urn:2'/>", "  - /a\n  + /a\n"},
        DiffCase{"IdListInsertion", "<l><i id='1'/><i id='2'/></l>", "<l><i id='1'/><i id='9'/><i id='2'/></l>",
                 "  + /l/i[@id=\"9\"]\n"},
        DiffCase{"PositionalListInsertion", "<l><i>a</i><i>b</i></l>", "<l><i>a</i><i>x</i><i>b</i></l>",
                 "  ~ /l/i[2]\n    text: \"b\" -> \"x\"\n  + /l/i[3]\n"},
        DiffCase{"IdElementTakesNoPosition", "<l><i>1</i><i>2</i></l>", "<l><i>1</i><i id='n'/><i>2</i></l>",
                 "  + /l/i[@id=\"n\"]\n"},
        DiffCase{"IdValueChanges", "<l><i id='1'/></l>", "<l><i id='2'/></l>",
                 "  + /l/i[@id=\"2\"]\n  - /l/i[@id=\"1\"]\n"},
        DiffCase{"OtherNameIsNotMatched", "<r><a/></r>", "<r><b/></r>", "  + /r/b\n  - /r/a\n"},
        DiffCase{"PositionCountsSiblingsWithId", "<r><item id='a'/><item>x</item><item id='b'/></r>",
                 "<r><item id='a'/><item>y</item><item id='b'/></r>", "  ~ /r/item[2]\n    text: \"x\" -> \"y\"\n"},
        DiffCase{"LoneElementHasNoPosition", "<r><item>x</item><other/></r>", "<r><item>y</item><other/></r>",
                 "  ~ /r/item\n    text: \"x\" -> \"y\"\n"},
        DiffCase{"XmlIdIsNotAnId", "<r><i xml:id='a'>1</i><i xml:id='b'/></r>",
                 "<r><i xml:id='a'>2</i><i xml:id='b'/></r>", "  ~ /r/i[1]\n    text: \"1\" -> \"2\"\n"},
        DiffCase{"DeepPathAndRecursionOrder", "<r><a><b>1</b></a><c/></r>", "<r><a><b>2</b></a><d/></r>",
                 "  ~ /r/a/b\n    text: \"1\" -> \"2\"\n  + /r/d\n  - /r/c\n"},
        DiffCase{"AttributeRemoved", "<r x='1' y='2'/>", "<r y='2'/>", "  ~ /r/@x: \"1\" (removed)\n"},
        DiffCase{"AttributeByNamespaceNotPrefix", "<r xmlns:p='urn:p' p:a='1'/>", "<r xmlns:q='urn:p' q:a='2'/>",
                 "  ~ /r/@a: \"1\" -> \"2\"\n"},
        DiffCase{"AttributeInOtherNamespace", "<r xmlns:p='urn:p' p:a='1'/>", "<r xmlns:p='urn:q' p:a='1'/>",
                 "  ~ /r/@a: \"1\" (removed)\n  ~ /r/@a: (added) \"1\"\n"},
        DiffCase{"CommentWithoutPartner", "<r><a/></r>", "<r><!--new--><a/></r>", ""},
        DiffCase{"CommentChangedInPlace", "<r><a><!--old--></a></r>", "<r><a><!--new--></a></r>",
                 "  ~ /r/a\n    comment: \"old\" -> \"new\"\n"},
        DiffCase{"ProcessingInstructionsIgnored", "<r><?p one?></r>", "<r><?p two?><?q?></r>", ""},
        DiffCase{"IndentationOfMatchedText", "<r>\n  <a/>\n</r>", "<r>\n    <a/>\n</r>",
                 "  ~ /r\n    text: \"\n  \" -> \"\n    \"\n"},
        DiffCase{"BlankTextWithoutPartner", "<r><a/></r>", "<r><a/>\n\t</r>", ""},
        DiffCase{"TextAddedUntrimmed", "<r><a/></r>", "<r><a/> t </r>", "  ~ /r\n    text: \"\" -> \" t \"\n"},
        DiffCase{"TextRemovedUntrimmed", "<r><a/> t </r>", "<r><a/></r>", "  ~ /r\n    text: \" t \" -> \"\"\n"},
        DiffCase{"DuplicateIdsMatchTheLater", "<r><i id='x'>1</i><i id='x'>2</i></r>", "<r><i id='x'>3</i></r>",
                 "  ~ /r/i[@id=\"x\"]\n    text: \"2\" -> \"3\"\n"},
        DiffCase{"DuplicateIdsRemoved", "<r><i id='x'>1</i><i id='x'>2</i></r>", "<r/>",
                 "  - /r/i[@id=\"x\"]\n  - /r/i[@id=\"x\"]\n"},
        // A quote in an id is doubled, so the path reads back as XPath does.
        DiffCase{"QuoteInIdIsDoubled", "<r><i id='a\"]/b'>1</i></r>", "<r><i id='a\"]/b'>2</i></r>",
                 "  ~ /r/i[@id=\"a\"\"]/b\"]\n    text: \"1\" -> \"2\"\n"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(DiffXml, ContentCarriesInheritedNamespacesAndText) {
  // The added element uses prefix p itself, and its child b uses the default namespace; both are
  // declared only on the root. The third declaration is used by nothing.
  const XmlDiff diff = diff_of(R"(<r xmlns="urn:d" xmlns:p="urn:p" xmlns:unused="urn:u"><x/></r>)",
                               R"(<r xmlns="urn:d" xmlns:p="urn:p" xmlns:unused="urn:u"><x/><p:a p:k="é &amp; ü">)"
                               R"(<b>1 &lt; 2</b></p:a></r>)");
  // Has to stop the test here, because the next line reads the first change.
  ASSERT_EQ(diff.changes.size(), 1u);
  const auto& added = std::get<ElementAdded>(diff.changes[0]);
  // Paths use the local name, so the prefix shows up in the content but not here.
  EXPECT_EQ(added.path.to_string(), "/r/a");
  // The content stands on its own as XML: it declares the two namespaces it needs and leaves out
  // the unused one. Special characters are escaped again, and é stays as it is.
  EXPECT_EQ(added.content, R"(<p:a xmlns:p="urn:p" xmlns="urn:d" p:k="é &amp; ü"><b>1 &lt; 2</b></p:a>)");
}

TEST(DiffXml, JsonEscapesStrings) {
  // The line break, tab and carriage return are written as character references because a parser
  // turns a literal carriage return into a line feed before the diff could see it.
  const XmlDiff diff = diff_of("<r a='&quot;q&quot;'>x</r>", "<r a='back\\slash'>line&#10;tab&#9;cr&#13;é</r>");
  EXPECT_EQ(to_json(diff),
            R"({"changes":[{"type":"attribute_changed","path":"/r","name":"a","old":"\"q\"","new":"back\\slash"},)"
            R"({"type":"text_changed","path":"/r","old":"x","new":"line\ntab\tcr\ré"}]})");
  EXPECT_EQ(to_json(XmlChange{AttributeChanged{XmlPath({"r"}), "a", "1", std::nullopt}}),
            R"({"type":"attribute_changed","path":"/r","name":"a","old":"1","new":null})");
  // Built by hand, since XML 1.0 does not allow these control characters in a document. The length
  // 5 is given because the string ends in a zero byte that would otherwise cut it short. The empty
  // path is written as "/".
  EXPECT_EQ(to_json(XmlChange{TextChanged{XmlPath(), std::string("\x01\x1f\b\f\0", 5), ""}}),
            R"({"type":"text_changed","path":"/","old":"\u0001\u001f\b\f\u0000","new":""})");
  EXPECT_EQ(to_json(XmlDiff{}), R"({"changes":[]})");
}

TEST(XmlPath, TextFormAndChild) {
  const XmlPath empty;
  EXPECT_EQ(empty.to_string(), "/");
  // child() returns a new path and leaves the one it is called on alone, which the last check
  // confirms; one parent can thus serve many children.
  const XmlPath child = empty.child("a").child("b[2]");
  EXPECT_EQ(child.to_string(), "/a/b[2]");
  EXPECT_EQ(empty.to_string(), "/");
}

TEST(DiffXml, MalformedSideIsParseError) {
  const char* good = "<r/>";
  const char* bad_old = "<r><a></r>";
  const char* bad_new = "<r>&undefined;</r>";
  // A mismatched tag, an undefined entity and an empty text, on the old side, the new side or
  // both. An empty text is malformed because a document needs a root element.
  for (const auto& [old_text, new_text] :
       {std::pair{bad_old, good}, std::pair{good, bad_new}, std::pair{bad_old, bad_new}, std::pair{good, ""}}) {
    const auto result = diff_xml(old_text, new_text);
    ASSERT_FALSE(result) << old_text << " / " << new_text;
    EXPECT_EQ(result.error().kind(), ErrorKind::XmlParse);
    EXPECT_TRUE(result.error().display().starts_with("XML parse error: ")) << result.error().display();
  }
  // Both malformed: the old text's error is the one reported.
  EXPECT_EQ(diff_xml(bad_old, bad_new).error(), diff_xml(bad_old, good).error());
  // Shows that the two errors really differ; if they were equal, the comparison above would pass
  // whichever side was reported.
  EXPECT_NE(diff_xml(bad_old, good).error(), diff_xml(good, bad_new).error());
}

// Runs `work` on a thread with `bytes` of stack.
void with_stack(std::size_t bytes, const std::function<void()>& work) {
  // Uses pthreads directly because std::thread offers no way to set the stack size.
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, bytes);
  pthread_t thread;
  // Captures nothing, so it converts to the plain function pointer pthread_create() takes; the
  // work comes in through the void pointer.
  const auto run = [](void* call) -> void* {
    (*static_cast<const std::function<void()>*>(call))();
    return nullptr;
  };
  // The const is cast away only to fit the void pointer, and the thread puts it back before
  // calling.
  ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work)), 0);
  // The thread uses the caller's function object by address, so this must not return before the
  // thread has finished.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

// As deep as the parser reads, a change at the bottom is found with little
// stack, and named by its whole path.
TEST(DiffXml, DeepestNestingNeedsLittleStack) {
  const std::size_t depth = korvane_xml::libxml::kMaxDepth;
  // Wraps the text in depth elements: with a depth of 2, "x" becomes <a><a>x</a></a>.
  const auto nested = [depth](std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < depth; ++i) out += "<a>";
    out += text;
    for (std::size_t i = 0; i < depth; ++i) out += "</a>";
    return out;
  };
  // 1 << 20 bytes is 1 MiB. Code that recursed once per level with large frames would overflow it
  // and take down the whole test program, not just fail this test.
  with_stack(1 << 20, [&] {
    const XmlDiff diff = diff_of(nested("x"), nested("y"));
    // One segment per level, each a plain "a" without a position, since no element here has a
    // sibling.
    const std::vector<XmlChange> expected{TextChanged{XmlPath(std::vector<std::string>(depth, "a")), "x", "y"}};
    EXPECT_EQ(diff.changes, expected);
  });
}

TEST(DiffXml, ExternalEntitiesAreNotRead) {
  // If the entity were replaced by the file's content, r would gain text and the diff would show
  // it. The empty diff means the reference was accepted but added nothing, and it is no parse
  // error either.
  const auto result = diff_xml("<r/>", R"(<!DOCTYPE r [<!ENTITY e SYSTEM "file:///etc/hostname">]><r>&e;</r>)");
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(display(*result), "");
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
