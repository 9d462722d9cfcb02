/*
 * Checks that the libxml2 tree built straight from stored objects equals the one that comes from
 * writing the same objects as XML text and parsing it. Each case is a map of objects whose root
 * lies under the seed "top", with a flag saying whether the direct build yields a tree. Where it
 * does, both trees are flattened to strings and compared, then queried with the same XPath
 * expressions. Where it does not, the build must still succeed but hold no tree; an error is kept
 * for failures such as an object that is not found.
 */
#include "repo/query/object_tree.hpp"

#include <gtest/gtest.h>
#include <libxml/valid.h>

#include <string>

#include "repo/documents/export.hpp"
#include "xml/libxml.hpp"
#include "xml/query.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace {

using korvane_repo::export_::build_xml_from_objects;
using korvane_repo::export_::ObjectLookup;
using korvane_repo::export_::ObjectMap;
using korvane_repo::object::Attribute;
using korvane_repo::object::CommentObject;
using korvane_repo::object::ElementObject;
using korvane_repo::object::Object;
using korvane_repo::object::PIObject;
using korvane_repo::object::TextObject;
using korvane_repo::query::build_tree;
using korvane_xml::hash::ContentHash;
using korvane_xml::libxml::view;

ContentHash h(std::string_view seed) { return ContentHash::from_canonical(seed); }

// Everything of a tree that queries and their results can see.
void describe(const xmlNode* node, std::string& out) {
  // Siblings are walked by the loop and depth by recursion, so the stack grows with nesting and
  // not with the thousands of siblings in the wide case.
  for (; node; node = node->next) {
    out += std::to_string(node->type) + "[" + std::string(view(node->name)) + "]";
    if (node->ns) out += "{" + std::string(view(node->ns->prefix)) + "=" + std::string(view(node->ns->href)) + "}";
    // Read on elements only: libxml2's parser can keep a short text inside these same fields of a
    // text node, where they are not pointers.
    for (const xmlNs* d = node->type == XML_ELEMENT_NODE ? node->nsDef : nullptr; d; d = d->next)
      out += " xmlns:" + std::string(view(d->prefix)) + "=" + std::string(view(d->href));
    if (node->type == XML_ELEMENT_NODE)
      for (const xmlAttr* a = node->properties; a; a = a->next) {
        out += " @" + std::string(view(a->name));
        if (a->ns) out += "{" + std::string(view(a->ns->prefix)) + "=" + std::string(view(a->ns->href)) + "}";
        // The attribute type is part of the comparison because id() finds only attributes that are
        // marked as IDs.
        out += "#" + std::to_string(a->atype);
        describe(a->children, out);
      }
    if (node->content) out += "'" + std::string(view(node->content)) + "'";
    if (node->type == XML_ELEMENT_NODE) {
      // The parentheses keep a child from reading the same as a following sibling.
      out += "(";
      describe(node->children, out);
      out += ")";
    }
  }
}

std::string describe(xmlDoc* doc) {
  std::string out;
  describe(doc->children, out);
  return out;
}

struct Case {
  const char* name;
  ObjectMap objects;
  bool built;  // whether the tree is built without the text
};

ElementObject element(std::string name, std::vector<ContentHash> children = {}) {
  return ElementObject{.local_name = std::move(name), .children = std::move(children)};
}

std::vector<Case> cases() {
  std::vector<Case> out;
  // The first three children are adjacent texts, one of them empty, which a parser would return as
  // one node. The later t1 stands after an element and must stay a node of its own.
  ElementObject spaced{.local_name = "s", .namespace_uri = "urn:s", .namespace_prefix = "s",
                       .children = {h("t1"), h("t2"), h("empty"), h("inner"), h("t1"), h("c"), h("pi")}};
  spaced.extra_namespaces = {{"q", "urn:q"}, {"", "urn:default"}};
  // Tab, carriage return and line feed survive in an attribute only when written as character
  // references; a parser turns the bare characters into spaces.
  spaced.attributes = {{"id", "http://www.w3.org/XML/1998/namespace", "xml", "first"},
                       {"a", "urn:q", "q", "tab\there\r\n<&\""},
                       {"plain", std::nullopt, std::nullopt, ""}};
  ElementObject inner{.local_name = "i", .namespace_uri = "urn:default", .children = {h("none")}};
  // Repeats the ID of the outer element, so both trees must also agree on which element
  // id('first') finds.
  inner.attributes = {{"id", "http://www.w3.org/XML/1998/namespace", "xml", "first"}};
  // This element has no namespace but sits inside one that uses a default namespace, so that
  // default has to be undeclared for it.
  ElementObject none{.local_name = "n"};
  none.attributes = {{"lang", "http://www.w3.org/XML/1998/namespace", "xml", "en"}};
  out.push_back({"namespaces, attributes, merged text",
                 {{h("top"), spaced},
                  {h("t1"), TextObject{"a\r\n & <b> ]]> é"}},
                  {h("t2"), TextObject{" second"}},
                  {h("empty"), TextObject{""}},
                  {h("inner"), inner},
                  {h("none"), none},
                  {h("c"), CommentObject{" a - comment "}},
                  {h("pi"), PIObject{"target", "data ? > x"}}},
                 true});
  ElementObject many = element("m", {h("bare")});
  for (int i = 0; i < 40; ++i) many.attributes.push_back({"a" + std::to_string(i), std::nullopt, std::nullopt, "v"});
  out.push_back({"many attributes and a bare PI", {{h("top"), many}, {h("bare"), PIObject{"bare", std::nullopt}}}, true});
  // Larger than the first blocks of the tree's memory: one long text, then many small nodes.
  ElementObject wide = element("w", {h("long")});
  ElementObject leaf = element("leaf", {h("word")});
  leaf.attributes = {{"n", std::nullopt, std::nullopt, "1"}};
  // Even steps add text and odd ones an element. The word at step 0 directly follows the long
  // text, so the two merge into one node of 300'004 characters.
  for (int i = 0; i < 3000; ++i) wide.children.push_back(h(i % 2 ? "leaf" : "word"));
  out.push_back({"a long text and thousands of nodes",
                 {{h("top"), wide}, {h("long"), TextObject{std::string(300'000, 'x')}}, {h("leaf"), leaf},
                  {h("word"), TextObject{"word"}}},
                 true});

  // Puts the object under a plain root element, so that only the child can be the reason for
  // getting no tree.
  const auto refused = [&](const char* name, Object child) {
    out.push_back({name, {{h("top"), element("r", {h("child")})}, {h("child"), std::move(child)}}, false});
  };
  refused("control character", TextObject{"a\x01"});
  // 0xc3 opens a two-byte sequence, but the parenthesis is no continuation byte.
  refused("invalid UTF-8", TextObject{"\xc3("});
  refused("comment with two hyphens", CommentObject{"a--b"});
  refused("comment ending in a hyphen", CommentObject{"a-"});
  // A parser reads a bare carriage return as a line feed, and a comment has no escapes to prevent
  // it.
  refused("comment with a carriage return", CommentObject{"a\rb"});
  // White space between target and data belongs to neither, so parsing would return "d" without
  // the space.
  refused("PI data with leading space", PIObject{"p", " d"});
  refused("PI data closing early", PIObject{"p", "a?>b"});
  refused("empty PI data", PIObject{"p", ""});
  refused("reserved PI target", PIObject{"XmL-x", "d"});
  // A parser would split this name into the prefix a and the local name b.
  refused("colon in a name", element("a:b"));
  refused("non-ASCII name", element("\xc3\xa9l"));
  ElementObject xmlns_attribute = element("x");
  // Written as text, this would be read back as a namespace declaration and not as an attribute.
  xmlns_attribute.attributes = {{"xmlns", std::nullopt, std::nullopt, "urn:sneaky"}};
  refused("attribute named xmlns", xmlns_attribute);
  ElementObject undeclared = element("x");
  undeclared.extra_namespaces = {{"p", ""}};
  refused("prefix bound to no namespace", undeclared);
  out.push_back({"top is text", {{h("top"), TextObject{"t"}}}, false});

  ObjectMap deep;
  // Builds a chain from "top" through "1" up to "259", each element holding the next; the last has
  // no children.
  for (int i = 0; i < 260; ++i)
    deep.emplace(h(i == 0 ? "top" : std::to_string(i)),
                 element("d", i + 1 < 260 ? std::vector{h(std::to_string(i + 1))} : std::vector<ContentHash>{}));
  out.push_back({"nesting past the parser's bound", std::move(deep), false});
  return out;
}

TEST(ObjectTree, IsTheTreeThatParsingTheTextGives) {
  for (auto& c : cases()) {
    // Returns a pointer into the case's own map, which must stay unchanged while the lookup is in
    // use.
    const ObjectLookup lookup = [&c](const ContentHash& hash) -> const Object* {
      const auto it = c.objects.find(hash);
      return it == c.objects.end() ? nullptr : &it->second;
    };
    auto tree = build_tree(lookup, h("top"));
    ASSERT_TRUE(tree) << c.name << ": " << tree.error().display();
    ASSERT_EQ(tree->has_value(), c.built) << c.name;
    if (!c.built) continue;
    auto text = build_xml_from_objects(c.objects, h("top"));
    ASSERT_TRUE(text) << c.name;
    auto parsed = korvane_xml::libxml::parse_document(*text);
    ASSERT_TRUE(parsed) << c.name;
    EXPECT_EQ(describe(tree->value().get()), describe(parsed->get())) << c.name;
    // These lean on what the builder has to set up itself: document order, ID marks, inherited
    // xml:lang and merged text.
    const char* expressions[] = {"//node()", "//@*", "id('first')", "//*[lang('en')]", "string(/)"};
    for (const char* expression : expressions)
      for (auto mode : {korvane_xml::query::QueryMode::Xml, korvane_xml::query::QueryMode::Text}) {
        auto built = korvane_xml::query::evaluate_xpath_in(tree->value().get(), expression, mode);
        auto reparsed = korvane_xml::query::evaluate_xpath(*text, expression, mode);
        // An expression may fail, but then it must fail on both trees.
        ASSERT_EQ(built.has_value(), reparsed.has_value()) << c.name << " " << expression;
        if (built) {
          EXPECT_EQ(*built, *reparsed) << c.name << " " << expression;
        }
      }
  }
}

TEST(ObjectTree, FailsAsTheTextWouldAndStopsAtNothingElse) {
  // The root names a child that the map lacks. Unlike the refused cases this is an error, and it
  // must equal the one from writing the text.
  const ObjectMap missing = {{h("top"), element("r", {h("gone")})}};
  const ObjectLookup lookup = [&missing](const ContentHash& hash) -> const Object* {
    const auto it = missing.find(hash);
    return it == missing.end() ? nullptr : &it->second;
  };
  auto tree = build_tree(lookup, h("top"));
  ASSERT_FALSE(tree);
  EXPECT_EQ(tree.error(), build_xml_from_objects(missing, h("top")).error());
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
