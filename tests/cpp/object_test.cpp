/*
 * Pins what callers can observe of the stored object types and of the repository's error type: the
 * order a tree keeps its entries in, which differences make two objects unequal, and the text of
 * the display and debug forms. Hashes come from short seed strings, so entries can be told apart
 * without real documents. Nearly all expected texts are compared whole, so a change of wording,
 * field order or spacing fails here.
 */
#include "repo/model/object.hpp"

#include <gtest/gtest.h>

#include "repo/model/error.hpp"
#include "xml/c14n.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace {

using namespace korvane_repo::object;
using korvane_repo::error::Error;

ContentHash h(std::string_view seed) { return ContentHash::from_canonical(seed); }

std::vector<std::string> paths(const TreeObject& tree) {
  std::vector<std::string> out;
  for (const auto& e : tree.entries) out.push_back(e.path);
  return out;
}

TEST(TreeObject, SortsBytewiseAndStably) {
  // The two a.xml entries go in with seeds 2 and 3. Sorting moves both ahead of b.xml but must
  // leave 2 before 3, and get then returns the first of the equal paths.
  const auto tree = TreeObject::new_({{"b.xml", h("1")}, {"a.xml", h("2")}, {"a.xml", h("3")}});
  EXPECT_EQ(paths(tree), (std::vector<std::string>{"a.xml", "a.xml", "b.xml"}));
  EXPECT_EQ(tree.entries[0].document, h("2"));
  EXPECT_EQ(tree.get("a.xml")->document, h("2"));
  EXPECT_EQ(tree.get("A.xml"), nullptr);

  // Each neighbour tests a byte comparison: B (0x42) sorts before a (0x61), a path before its own
  // extension, and . (0x2e) before / (0x2f) before 0 (0x30). The 0xc3 path comes last only if
  // bytes compare as unsigned.
  const auto order = TreeObject::new_({{"a.xml.bak", h("")}, {"a0", h("")}, {"a/b", h("")}, {"a.xml", h("")},
                                       {"B.xml", h("")}, {"\xc3\xa9.xml", h("")}});
  EXPECT_EQ(paths(order), (std::vector<std::string>{"B.xml", "a.xml", "a.xml.bak", "a/b", "a0", "\xc3\xa9.xml"}));
  EXPECT_TRUE(TreeObject::new_({}).entries.empty());
}

TEST(Object, EqualityTakesEveryFieldInOrder) {
  ElementObject a{.local_name = "e", .attributes = {{"x", {}, {}, "1"}, {"y", {}, {}, "2"}}};
  ElementObject b = a;
  // Both elements now hold the same attributes, so only their order can make them unequal.
  std::swap(b.attributes[0], b.attributes[1]);
  EXPECT_NE(Object(a), Object(b));
  ElementObject c = a;
  c.inclusive_hash = h("other");
  EXPECT_NE(Object(a), Object(c));
  // Absent data and empty data are different values.
  EXPECT_NE(Object(PIObject{"t", std::nullopt}), Object(PIObject{"t", ""}));
  EXPECT_NE(Object(TextObject{"x"}), Object(CommentObject{"x"}));
  CommitObject c1{.tree = h("t"), .timestamp = {100, 1}};
  CommitObject c2 = c1;
  c2.timestamp.nanos = 2;
  EXPECT_NE(Object(c1), Object(c2));
  EXPECT_EQ(Object(c1), Object(CommitObject(c1)));
}

TEST(RepoError, Displays) {
  const ContentHash hash = h("");
  EXPECT_EQ(Error::not_found(hash).display(), "object not found: " + hash.to_prefixed());
  EXPECT_EQ(Error::empty_document().display(), "empty document: no root element");
  EXPECT_EQ(Error::empty_document().xml_error(), nullptr);
  EXPECT_EQ(Error::storage("db").display(), "storage error: db");
  EXPECT_EQ(Error::invalid_object("expected element data").display(), "invalid object: expected element data");
  EXPECT_EQ(Error::ref("x").display(), "ref error: x");
  EXPECT_EQ(Error::xml_parse("bad").display(), "XML parse error: bad");

  // The element is never closed, so canonicalizing fails and yields a real XML error to wrap.
  auto c14n = korvane_xml::c14n::canonicalize("<a>", korvane_xml::c14n::C14nMode::Exclusive);
  ASSERT_FALSE(c14n);
  const Error wrapped = Error::xml(c14n.error());
  // Each layer puts its own prefix in front of the one below. Only the start is compared, because
  // the rest is the parser's own message.
  EXPECT_TRUE(wrapped.display().starts_with("XML error: C14N error: XML parsing error: ")) << wrapped.display();
  ASSERT_NE(wrapped.xml_error(), nullptr);
  EXPECT_EQ(Error::not_found(hash).debug(), "NotFound(" + hash.debug() + ")");
  EXPECT_EQ(Error::empty_document().debug(), "EmptyDocument");
}

}  // namespace

namespace {

TEST(Object, DebugFormNamesTheCaseTheRecordAndEveryField) {
  const ContentHash hash = ContentHash::from_canonical("x");
  const std::string hex = hash.to_hex();
  // The expected text is a raw string: the debug form must show the line feed as a backslash and
  // an n, not as a line break.
  EXPECT_EQ(Object(TextObject{"say \"hi\"\n"}).debug(), R"(Text(TextObject { content: "say \"hi\"\n" }))");
  EXPECT_EQ(Object(PIObject{"t", std::nullopt}).debug(), R"(PI(PIObject { target: "t", data: None }))");
  EXPECT_EQ(Object(ElementObject{.local_name = "e",
                                 .namespace_uri = "urn:x",
                                 .extra_namespaces = {{"p", "urn:p"}},
                                 .attributes = {{"a", {}, {}, "1"}},
                                 .children = {hash, hash},
                                 .inclusive_hash = hash})
                .debug(),
            "Element(ElementObject { local_name: \"e\", namespace_uri: Some(\"urn:x\"), namespace_prefix: None, "
            "extra_namespaces: [(\"p\", \"urn:p\")], attributes: [Attribute { local_name: \"a\", namespace_uri: None, "
            "namespace_prefix: None, value: \"1\" }], children: [ContentHash(" +
                hex + "), ContentHash(" + hex + ")], inclusive_hash: ContentHash(" + hex + ") })");
  // Half a second, 500'000'000 nanoseconds, is printed with three decimals as .500.
  EXPECT_EQ(Object(CommitObject{.tree = hash, .author = {"A", "a@x"}, .timestamp = {0, 500'000'000}}).debug(),
            "Commit(CommitObject { tree: ContentHash(" + hex +
                "), parents: [], author: Author { name: \"A\", email: \"a@x\" }, timestamp: 1970-01-01T00:00:00.500Z, "
                "message: \"\" })");
  EXPECT_EQ(Object(TreeObject{}).debug(), "Tree(TreeObject { entries: [] })");
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
