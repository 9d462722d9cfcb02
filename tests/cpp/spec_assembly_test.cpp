/*
 * Checks how spec files are merged into one document under a cmb:spec root: the content of each
 * document element is moved over in list order and the element itself is dropped. Results are
 * compared as exact strings, so a change in whitespace, quoting or namespace declarations shows
 * up.
 */
#include "spec/assembly.hpp"

#include <gtest/gtest.h>

#include "support/spec_tree.hpp"
#include "xml/libxml.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace {

namespace assembly = korvane_spec::assembly;
using korvane_spec::ErrorKind;
using korvane_test::spec_file;
using korvane_test::SpecTree;

// Left without its closing bracket so that each test can end it as an empty or an open tag.
const std::string kRootTag = "<cmb:spec " + korvane_test::kCombinedDeclarations;

TEST(Assembly, EmptyListGivesTheBareRoot) {
  EXPECT_EQ(assembly::assemble_combined_string({}).value(), kRootTag + "/>");
}

TEST(Assembly, ContentOfEachFileInOrderWithoutItsDocumentElement) {
  SpecTree t;
  const auto b = t.write("b.xml", "<!--before-->" +
                                      spec_file("\n  <pr:p id='b'>caf\xC3\xA9 &amp; more</pr:p><!--c--><?pi x?>\n",
                                                R"(spec:index="index.xml" extra="1")") +
                                      "<!--after-->");
  const auto a = t.write("a.xml", spec_file(""));
  // Listing b twice repeats its content, ids included, and the empty a adds nothing. Comments
  // outside the document element are dropped.
  const auto text = assembly::assemble_combined_string({b, a, b}).value();
  const std::string content = "\n  <pr:p id=\"b\">caf\xC3\xA9 &amp; more</pr:p><!--c--><?pi x?>\n";
  EXPECT_EQ(text, kRootTag + ">" + content + content + "</cmb:spec>");
}

TEST(Assembly, MovedContentKeepsBindingsDeclaredOnlyOnItsDocumentElement) {
  SpecTree t;
  const auto file = t.write("x.xml", R"(<spec:korvane xmlns:spec="urn:korvane:spec" xmlns:x="urn:other" )"
                                     R"(xmlns="urn:korvane:prose" xmlns:p="urn:korvane:plan">)"
                                     R"(<x:thing x:attr="1"><para/></x:thing><p:plan/></spec:korvane>)");
  const auto text = assembly::assemble_combined_string({file}).value();
  // The combined root already binds the prose and plan namespaces, so para and plan take its
  // prefixes pr and pln. It has no binding for urn:other, so that declaration moves onto x:thing.
  EXPECT_EQ(text, kRootTag + R"(><x:thing xmlns:x="urn:other" x:attr="1"><pr:para/></x:thing><pln:plan/></cmb:spec>)");
  EXPECT_TRUE(korvane_xml::libxml::parse_document(text).has_value());
}

TEST(Assembly, TheFirstBadFileFails) {
  SpecTree t;
  const auto good = t.write("good.xml", spec_file("<pr:p/>"));
  EXPECT_EQ(assembly::assemble_combined({good, t.write("bad.xml", "<a>")}).error().kind(), ErrorKind::Xml);
  // A lone 0xE9 byte is not valid UTF-8, which counts as Io and not as malformed XML.
  EXPECT_EQ(assembly::assemble_combined({good, t.write("latin.xml", "<a>\xE9</a>")}).error().kind(), ErrorKind::Io);
  EXPECT_EQ(assembly::assemble_combined({good, t / "gone.xml"}).error().kind(), ErrorKind::Io);
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
