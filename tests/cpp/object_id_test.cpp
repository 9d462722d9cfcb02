/*
 * Pins what the identity of a repository object covers. Elements go through hash_element_xml,
 * which yields an exclusive and an inclusive hash; documents, trees, commits and tags are written
 * by to_xml and hashed by object_id. The tests compare these identities with fixed digests or with
 * the digest of a canonical text spelled out by hand, and check that text beside them. Other tests
 * show which differences must change an identity and which must not, and that characters XML
 * forbids give an error instead of an identity.
 */
#include <gtest/gtest.h>

#include "repo/model/hash.hpp"
#include "repo/model/object.hpp"
#include "xml/c14n.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace {

using namespace korvane_repo::object;
using korvane_repo::hash::ContentHash;
using korvane_repo::hash::hash_comment;
using korvane_repo::hash::hash_element_xml;
using korvane_repo::hash::hash_exclusive;
using korvane_repo::hash::hash_pi;
using korvane_repo::hash::hash_text;
using korvane_repo::hash::object_id;
using korvane_xml::c14n::C14nMode;

ContentHash parse(std::string_view text) { return ContentHash::from_str(text).value(); }
// Digest of the seed's own bytes. Different seeds give different, well-formed references, so a
// record can point at objects that the test does not build.
ContentHash h(std::string_view seed) { return ContentHash::from_canonical(seed); }
std::string exclusive(const std::string& xml) { return korvane_xml::c14n::canonicalize(xml, C14nMode::Exclusive).value(); }

// This digest is repeated inside the expected document text below, as kDocument is in the expected
// tree text. A new value has to be entered in both places.
constexpr std::string_view kEmptyA = "sha256:a812a69ba6858a54cefdb2fc3882e7ceb7d66aa1ed792562082872dd6ed4f921";
constexpr std::string_view kDocument = "sha256:71cefb875aadf99061c53bdb3b7c4c48f421bd80ab86459381739b44011aafb9";

TEST(Identity, WorkedExampleOfOneEmptyElement) {
  const auto element = hash_element_xml("<a/>").value();
  EXPECT_EQ(element.exclusive, parse(kEmptyA));
  EXPECT_EQ(element.inclusive, parse(kEmptyA));

  const DocumentObject document{.root = element.exclusive};
  EXPECT_EQ(exclusive(document.to_xml()),
            "<repo:document xmlns:repo=\"urn:korvane:repository\" encoding=\"UTF-8\" version=\"1.0\">"
            "<repo:root>sha256:a812a69ba6858a54cefdb2fc3882e7ceb7d66aa1ed792562082872dd6ed4f921</repo:root>"
            "</repo:document>");
  EXPECT_EQ(object_id(document).value(), parse(kDocument));

  // Built from the constant, not from the identity computed above, so a wrong document identity
  // does not carry over into the tree checks.
  const auto tree = TreeObject::new_({{"a.xml", parse(kDocument)}});
  EXPECT_EQ(exclusive(tree.to_xml()),
            "<repo:tree xmlns:repo=\"urn:korvane:repository\"><repo:entry path=\"a.xml\">"
            "sha256:71cefb875aadf99061c53bdb3b7c4c48f421bd80ab86459381739b44011aafb9</repo:entry></repo:tree>");
  EXPECT_EQ(object_id(tree).value(),
            parse("sha256:d76005da4513dfe147596a28f689d42a02404538e6265762d35897769396979b"));

  // Canonical XML writes an empty element as a start tag and an end tag, so a tree without entries
  // still has a text to hash.
  const TreeObject empty;
  EXPECT_EQ(exclusive(empty.to_xml()), "<repo:tree xmlns:repo=\"urn:korvane:repository\"></repo:tree>");
  EXPECT_EQ(object_id(empty).value(),
            parse("sha256:d8d6d74480b5ab0a667a32aa9e949bdf50d7e3e862e51b745536c699fa6f8e5f"));
}

TEST(Identity, WorkedExampleOfAnElementWithText) {
  EXPECT_EQ(hash_text("Hello"), parse("sha256:185f8db32271fe25f561a6fc938b2e264306ec304eda518007d1764826381969"));
  const auto hashes = hash_element_xml(
      R"(<d:note xmlns:d="urn:example:notes" xmlns:x="urn:example:extra" lang="en">Hello</d:note>)");
  ASSERT_TRUE(hashes) << hashes.error().display();
  EXPECT_EQ(hashes->inclusive, parse("sha256:5f72b2ac2bb894da39843d01ea870b43b8a1a12ef5a4d9052011d055d15ca260"));
  // The element keeps its unused declaration of x, so its identity covers it:
  // here the identity's canonical form is the inclusive one.
  EXPECT_EQ(hashes->exclusive, hashes->inclusive);
  // Without that declaration the identity is the one of the plain exclusive form.
  const auto plain = hash_element_xml(R"(<d:note xmlns:d="urn:example:notes" lang="en">Hello</d:note>)");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->exclusive, parse("sha256:d52ff8edc8f452dbdb32cabffffd5ff07886322e9034a3f291260a1187a9bebc"));
}

ContentHash sha(std::string_view bytes) { return ContentHash::from_canonical(bytes); }

TEST(Identity, CommentsAndTextsNeverShareAnIdentity) {
  EXPECT_NE(hash_comment("note"), hash_text("note"));
  EXPECT_EQ(hash_comment("note"), sha("<!--note-->"));
  EXPECT_EQ(object_id(CommentObject{" c "}), sha("<!-- c -->"));
  EXPECT_EQ(object_id(TextObject{"Hello"}), sha("Hello"));
}

TEST(Identity, TextsThatLookLikeMarkupKeepTheirOwnIdentity) {
  // A text is hashed in its canonical form, so its identity never equals
  // that of a comment, a processing instruction or an element.
  EXPECT_NE(hash_text("<!--note-->"), hash_comment("note"));
  EXPECT_NE(hash_text("<?t d?>"), hash_pi("t", "d"));
  EXPECT_NE(hash_text("<a></a>"), hash_exclusive("<a/>").value());
  EXPECT_EQ(hash_text("a < b & c > d\r"), sha("a &lt; b &amp; c &gt; d&#xD;"));
}

TEST(Identity, ProcessingInstructions) {
  EXPECT_EQ(hash_pi("page-break", std::nullopt), sha("<?page-break?>"));
  // Empty data adds no separating space, so it hashes like absent data. The two are still unequal
  // as PIObject values, so equal identities do not prove equal objects.
  EXPECT_EQ(hash_pi("page-break", ""), hash_pi("page-break", std::nullopt));
  EXPECT_EQ(object_id(PIObject{"xml-stylesheet", "href=\"a.css\""}), sha("<?xml-stylesheet href=\"a.css\"?>"));
}

TEST(Identity, ElementIdentityCoversCommentsAndEveryDeclaration) {
  const auto base = hash_element_xml(R"(<e a="1" b="2"><c/></e>)").value();
  // Attribute order, quote style, the short form of an empty element and an empty default
  // namespace that overrides nothing are differences of spelling. Canonical XML removes them, so
  // both hashes must stay the same.
  for (const char* same : {R"(<e b='2' a='1'><c></c></e>)", R"(<e a="1" b="2" xmlns=""><c xmlns=""/></e>)"}) {
    const auto other = hash_element_xml(same).value();
    EXPECT_EQ(other.exclusive, base.exclusive) << same;
    EXPECT_EQ(other.inclusive, base.inclusive) << same;
  }
  // Plain exclusive canonicalisation drops a declaration that no name uses. If the identity were
  // taken from that form, the last two variants would collide with base.
  for (const char* other_identity : {
           R"(<e a="1" b="2"><!--x--><c/></e>)",                       // a comment inside
           R"(<e a="1" b="2"><c><!--x--></c></e>)",                    // a comment deeper down
           R"(<e xmlns:u="urn:unused" a="1" b="2"><c/></e>)",          // a declaration nothing uses
           R"(<e a="1" b="2"><c xmlns:u="urn:unused"/></e>)",          // the same on a child
       }) {
    EXPECT_NE(hash_element_xml(other_identity)->exclusive, base.exclusive) << other_identity;
  }
  // Comments are not in the inclusive hash; declarations are.
  EXPECT_EQ(hash_element_xml(R"(<e a="1" b="2"><!--x--><c/></e>)")->inclusive, base.inclusive);
  // A namespace used only in content: its URI is part of the identity.
  EXPECT_NE(hash_element_xml(R"(<xs:e xmlns:xs="urn:xs" xmlns:f="urn:one" type="f:order"/>)")->exclusive,
            hash_element_xml(R"(<xs:e xmlns:xs="urn:xs" xmlns:f="urn:two" type="f:order"/>)")->exclusive);
  // So is the default namespace declared on an element with a prefixed name.
  EXPECT_NE(hash_element_xml(R"(<xs:e xmlns:xs="urn:xs" xmlns="urn:one" type="order"/>)")->exclusive,
            hash_element_xml(R"(<xs:e xmlns:xs="urn:xs" type="order"/>)")->exclusive);
  // Another prefix for the same namespace is another identity.
  EXPECT_NE(hash_element_xml(R"(<p:e xmlns:p="urn:x"/>)")->exclusive,
            hash_element_xml(R"(<q:e xmlns:q="urn:x"/>)")->exclusive);
}

TEST(Identity, ElementIdentityIsTheExclusiveFormWithCommentsAndEveryDeclaredPrefix) {
  // The expected text has the default declaration first and the others sorted by prefix. No name
  // uses u or v, yet both are kept where they were declared, and the child does not repeat what it
  // inherits.
  const std::string xml = R"(<p:e xmlns:p="urn:p" xmlns:u="urn:u" xmlns="urn:d"><!-- c --><q:f xmlns:q="urn:q" xmlns:v="urn:v"/></p:e>)";
  EXPECT_EQ(hash_element_xml(xml)->exclusive,
            sha(R"(<p:e xmlns="urn:d" xmlns:p="urn:p" xmlns:u="urn:u"><!-- c --><q:f xmlns:q="urn:q" xmlns:v="urn:v"></q:f></p:e>)"));
}

// Starting point that tests copy and then change in one field. Its name and message need escaping
// in an attribute and in a text, and its nanoseconds are non-zero so that dropping them can be
// observed.
CommitObject commit() {
  return {.tree = h("tree"),
          .parents = {h("p1")},
          .author = {"Ann & \"Bo\"", "ann@example.org"},
          .timestamp = {1'741'944'413, 589'793'000},
          .message = "Add <note>"};
}

TEST(Identity, CommitFormAndItsCanonicalText) {
  const CommitObject c = commit();
  EXPECT_EQ(exclusive(c.to_xml()),
            "<repo:commit xmlns:repo=\"urn:korvane:repository\"><repo:tree>" + h("tree").to_prefixed() +
                "</repo:tree><repo:parent>" + h("p1").to_prefixed() +
                "</repo:parent><repo:author email=\"ann@example.org\" name=\"Ann &amp; &quot;Bo&quot;\"></repo:author>"
                "<repo:timestamp>2025-03-14T09:26:53Z</repo:timestamp><repo:message>Add &lt;note&gt;</repo:message>"
                "</repo:commit>");

  // The XML form writes whole seconds, so 09:26:53.589793 and 09:26:53 give one identity. The
  // fraction is kept only in the JSON form.
  CommitObject whole_second = c;
  whole_second.timestamp.nanos = 0;
  EXPECT_EQ(object_id(whole_second).value(), object_id(c).value());

  // Parents are hashed in stored order; sorting them would give these two merges the same
  // identity.
  CommitObject two = c, swapped = c;
  two.parents = {h("p1"), h("p2")};
  swapped.parents = {h("p2"), h("p1")};
  EXPECT_NE(object_id(two).value(), object_id(swapped).value());

  CommitObject silent = c;
  silent.message.clear();
  EXPECT_NE(exclusive(silent.to_xml()).find("<repo:message></repo:message>"), std::string::npos);
}

TEST(Identity, TagFormAndItsCanonicalText) {
  // The seconds value is 10:00:00Z on the day of the commit above. Canonical XML sorts attributes
  // by name, which is why email comes before name in the expected text.
  const TagObject tag{.target = h("c"),
                      .name = "first-release",
                      .tagger = {"Example Author", "example-author"},
                      .timestamp = {1'741'946'400, 0},
                      .message = ""};
  EXPECT_EQ(exclusive(tag.to_xml()),
            "<repo:tag xmlns:repo=\"urn:korvane:repository\"><repo:target>" + h("c").to_prefixed() +
                "</repo:target><repo:name>first-release</repo:name>"
                "<repo:tagger email=\"example-author\" name=\"Example Author\"></repo:tagger>"
                "<repo:timestamp>2025-03-14T10:00:00Z</repo:timestamp><repo:message></repo:message></repo:tag>");
}

TEST(XmlForm, WritesTheFixedText) {
  EXPECT_EQ(TreeObject{}.to_xml(), R"(<repo:tree xmlns:repo="urn:korvane:repository"/>)");
  // A path is an attribute value, where a parser turns a raw tab or line break into a space.
  // Writing these as character references keeps the path intact, while a greater-than sign may
  // stay raw.
  const TreeObject awkward{{{"a'b\t&<\">\n\r.xml", h("d")}}};
  EXPECT_EQ(awkward.to_xml(),
            R"(<repo:tree xmlns:repo="urn:korvane:repository"><repo:entry path="a&apos;b&#x9;&amp;&lt;&quot;>&#xA;&#xD;.xml">)" +
                h("d").to_prefixed() + "</repo:entry></repo:tree>");
  CommitObject c = commit();
  // In element text a raw tab or line feed survives parsing and is written as it is. A raw
  // carriage return would be read back as a line feed, so it becomes a reference.
  c.message = "a\r\n<b> & 'c'\t";
  c.parents.clear();
  EXPECT_EQ(c.to_xml(), R"(<repo:commit xmlns:repo="urn:korvane:repository"><repo:tree>)" + h("tree").to_prefixed() +
                            R"(</repo:tree><repo:author email="ann@example.org" name="Ann &amp; &quot;Bo&quot;"/>)"
                            "<repo:timestamp>2025-03-14T09:26:53Z</repo:timestamp>"
                            "<repo:message>a&#xD;\n&lt;b&gt; &amp; 'c'\t</repo:message></repo:commit>");
  const DocumentObject document{h("r"), {h("p")}};
  EXPECT_EQ(document.to_xml(),
            R"(<repo:document xmlns:repo="urn:korvane:repository" encoding="UTF-8" version="1.0"><repo:root>)" +
                h("r").to_prefixed() + "</repo:root><repo:prologue>" + h("p").to_prefixed() +
                "</repo:prologue></repo:document>");
}

TEST(Identity, TreeIdentityFollowsStoredOrder) {
  const std::vector<TreeEntry> entries{{"b.xml", h("b")}, {"a.xml", h("a")}};
  const std::vector<TreeEntry> reversed{entries[1], entries[0]};
  // new_ brings the entries into one order, so both input orders give the same identity. Filling
  // the aggregate directly keeps the order given, and the two then differ. Code that needs an
  // identity independent of insertion order has to use new_.
  EXPECT_EQ(object_id(TreeObject::new_(entries)).value(), object_id(TreeObject::new_(reversed)).value());
  EXPECT_NE(object_id(TreeObject{entries}).value(), object_id(TreeObject{reversed}).value());
}

// Values that differ only in characters that XML normalises must keep
// different identities.
struct Distinct {
  // Becomes the suffix of the test name, so it must be unique and hold just letters, digits or
  // underscores.
  const char* name;
  // The value under test. Its partner b is what a would turn into, in an attribute or in text, if
  // it were written without escaping: a tab becomes a space, and CR LF becomes one line feed.
  std::string a;
  std::string b;
};

class NormalisedCharacters : public ::testing::TestWithParam<Distinct> {};

TEST_P(NormalisedCharacters, KeepIdentitiesApart) {
  const Distinct& d = GetParam();
  const auto tree_a = object_id(TreeObject{{{d.a, h("doc")}}});
  const auto tree_b = object_id(TreeObject{{{d.b, h("doc")}}});
  ASSERT_TRUE(tree_a && tree_b);
  EXPECT_NE(*tree_a, *tree_b) << "path";

  CommitObject ca = commit(), cb = commit();
  ca.author.name = d.a;
  cb.author.name = d.b;
  EXPECT_NE(object_id(ca).value(), object_id(cb).value()) << "author";

  // Starts again from fresh commits. If the author names still differed, the message check would
  // pass whatever happened to the message.
  ca = commit();
  cb = commit();
  ca.message = d.a;
  cb.message = d.b;
  EXPECT_NE(object_id(ca).value(), object_id(cb).value()) << "message";
}

INSTANTIATE_TEST_SUITE_P(
    Values, NormalisedCharacters,
    ::testing::Values(Distinct{"Tab", "a\tb", "a b"}, Distinct{"LineFeed", "a\nb", "a b"},
                      Distinct{"CarriageReturn", "a\rb", "a\nb"}, Distinct{"CrLf", "a\r\nb", "a\nb"},
                      Distinct{"Markup", "a&lt;\"'b", "a<\"'b"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Identity, CharactersXmlForbidsFailAsXmlErrors) {
  // XML 1.0 does not allow U+0001, not even as a character reference. The failure appears when the
  // written text is parsed for canonicalisation, as the nested prefixes of the message show.
  const auto result = object_id(TreeObject{{{"a\x01.xml", h("doc")}}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), korvane_repo::error::ErrorKind::Xml);
  EXPECT_TRUE(result.error().display().starts_with("XML error: C14N error: XML parsing error: "))
      << result.error().display();
  EXPECT_FALSE(hash_exclusive("<a>").has_value());
  EXPECT_FALSE(hash_element_xml("").has_value());
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
