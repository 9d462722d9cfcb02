#include "repo/export.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "repo/import.hpp"
#include "repo/runtime.hpp"
#include "repo/store/memory/memory.hpp"

namespace {

using korvane_repo::error::Error;
using korvane_repo::export_::build_xml_from_objects;
using korvane_repo::export_::export_xml;
using korvane_repo::export_::ObjectMap;
using korvane_repo::object::ElementObject;
using korvane_repo::object::Object;
using korvane_repo::runtime::block_on;
using korvane_repo::store::memory::MemoryStore;
using korvane_xml::hash::ContentHash;

ContentHash h(std::string_view seed) { return ContentHash::from_canonical(seed); }

std::string round_trip(std::string_view xml) {
  MemoryStore store;
  auto document = block_on(korvane_repo::import::import_xml(store, std::string(xml)));
  EXPECT_TRUE(document) << document.error().display();
  auto text = block_on(export_xml(store, *document));
  EXPECT_TRUE(text) << text.error().display();
  return text ? *text : "";
}

TEST(Export, WritesTheDocumentText) {
  const std::pair<const char*, const char*> cases[] = {
      {"<root/>", "<?xml version=\"1.0\"?>\n<root xmlns=\"\"/>\n"},
      {"<root><item/></root>", "<?xml version=\"1.0\"?>\n<root xmlns=\"\"><item/></root>\n"},
      // Only an exact repeat of a binding in scope is dropped.
      {"<root a=\"1\"><item/></root>", "<?xml version=\"1.0\"?>\n<root xmlns=\"\" a=\"1\"><item/></root>\n"},
      {"<p:r xmlns:p=\"urn:test\"><p:c>x</p:c></p:r>",
       "<?xml version=\"1.0\"?>\n<p:r xmlns:p=\"urn:test\"><p:c>x</p:c></p:r>\n"},
      {"<r>a &gt; b &amp; c</r>", "<?xml version=\"1.0\"?>\n<r xmlns=\"\">a &gt; b &amp; c</r>\n"},
      {"<!--c--><?p d?><r/>", "<?xml version=\"1.0\"?>\n<!--c--><?p d?><r xmlns=\"\"/>\n"},
      {"<a xmlns:p=\"urn:u\" xmlns:q=\"urn:u\"><q:b/></a>",
       "<?xml version=\"1.0\"?>\n<a xmlns=\"\" xmlns:p=\"urn:u\" xmlns:q=\"urn:u\"><q:b/></a>\n"},
      {"<a xmlns=\"urn:d\"><b xmlns=\"\"><c/></b></a>",
       "<?xml version=\"1.0\"?>\n<a xmlns=\"urn:d\"><b xmlns=\"\"><c/></b></a>\n"},
      {"<p:a xmlns:p=\"urn:1\"><p:b xmlns:p=\"urn:2\"><p:c/></p:b></p:a>",
       "<?xml version=\"1.0\"?>\n<p:a xmlns:p=\"urn:1\"><p:b xmlns:p=\"urn:2\"><p:c/></p:b></p:a>\n"},
  };
  for (const auto& [xml, expected] : cases) EXPECT_EQ(round_trip(xml), expected) << xml;
}

TEST(Export, RefusesWhatIsNotADocument) {
  MemoryStore store;
  auto tx = *block_on(store.transaction());
  ElementObject element{.local_name = "e"};
  korvane_repo::object::CommitObject commit{.tree = h("tree"), .message = "m"};
  const std::pair<ContentHash, Object> objects[] = {
      {h("element"), element},
      {h("tree"), korvane_repo::object::TreeObject{}},
      {h("commit"), commit},
      {h("commit-root"), korvane_repo::object::DocumentObject{h("commit"), {}}},
      {h("text-prologue"), korvane_repo::object::DocumentObject{h("element"), {h("text")}}},
      {h("text"), korvane_repo::object::TextObject{"t"}},
      {h("lost-prologue"), korvane_repo::object::DocumentObject{h("element"), {h("lost")}}},
  };
  for (const auto& [hash, object] : objects) ASSERT_TRUE(block_on(tx->put(hash, object)));
  ASSERT_TRUE(block_on(tx->commit()));

  // Both exports, the second knowing no element's text, fail alike.
  const korvane_repo::export_::TextLookup nothing_known = [](const ContentHash&) -> const std::string* {
    return nullptr;
  };
  const std::function<korvane_repo::error::Result<std::string>(ContentHash)> exports[] = {
      [&](ContentHash document) { return block_on(export_xml(store, document)); },
      [&](ContentHash document) { return block_on(export_xml(store, document, nothing_known)); }};
  for (const auto& exported : exports) {
    const auto expected_document = Error::invalid_object("expected Document object");
    for (const char* seed : {"element", "tree", "commit"}) {
      auto result = exported(h(seed));
      ASSERT_FALSE(result) << seed;
      EXPECT_EQ(result.error(), expected_document) << seed;
    }
    EXPECT_EQ(exported(h("absent")).error(), Error::not_found(h("absent")));
    EXPECT_EQ(exported(h("lost-prologue")).error(), Error::not_found(h("lost")));
    EXPECT_EQ(exported(h("commit-root")).error(),
              Error::invalid_object("cannot export versioning object as XML content"));
    EXPECT_EQ(*exported(h("text-prologue")), "<?xml version=\"1.0\"?>\n<e xmlns=\"\"/>\n");
  }
}

// A known text of the root element is written as it is: neither the root nor
// what is below it is read (here they are not even stored). Known texts of
// elements below the root are not used: declarations in scope change them.
TEST(Export, AKnownRootTextStandsForTheRootsSubtree) {
  MemoryStore full;
  const auto document = *block_on(korvane_repo::import::import_xml(full, "<!--c--><r><s>x</s></r>"));
  const auto doc = **block_on(full.get(document));
  const auto& record = *doc.as<korvane_repo::object::DocumentObject>();
  const ContentHash s = (*block_on(full.get(record.root)))->as<ElementObject>()->children.at(0);

  MemoryStore bare;  // the document and its prologue only
  auto tx = *block_on(bare.transaction());
  ASSERT_TRUE(block_on(tx->put(document, doc)));
  ASSERT_TRUE(block_on(tx->put(record.prologue.at(0), **block_on(full.get(record.prologue.at(0))))));
  ASSERT_TRUE(block_on(tx->commit()));

  const std::string known = "<r>as known</r>";
  const korvane_repo::export_::TextLookup knows = [&](const ContentHash& hash) -> const std::string* {
    return hash == record.root || hash == s ? &known : nullptr;
  };
  const std::string expected = "<?xml version=\"1.0\"?>\n<!--c--><r>as known</r>\n";
  for (const MemoryStore* store : {&bare, &full}) {
    auto exported = block_on(export_xml(*store, document, knows));
    ASSERT_TRUE(exported) << exported.error().display();
    EXPECT_EQ(*exported, expected);
  }
  EXPECT_EQ(block_on(export_xml(bare, document)).error(), Error::not_found(record.root));

  const korvane_repo::export_::TextLookup knows_below = [&](const ContentHash& hash) -> const std::string* {
    return hash == s ? &known : nullptr;
  };
  EXPECT_EQ(*block_on(export_xml(full, document, knows_below)), *block_on(export_xml(full, document)));
  EXPECT_EQ(block_on(export_xml(bare, document, knows_below)).error(), Error::not_found(record.root));
}

TEST(Export, FragmentHasNoDeclarationAndNoFinalLineFeed) {
  ElementObject top{.local_name = "t", .namespace_uri = "urn:t", .namespace_prefix = "t", .children = {h("c")}};
  top.attributes.push_back({"a", "urn:a", "x", "1\t\"<&"});
  const ObjectMap objects = {{h("top"), top}, {h("c"), korvane_repo::object::TextObject{"\r"}}};
  auto text = build_xml_from_objects(objects, h("top"));
  ASSERT_TRUE(text) << text.error().display();
  EXPECT_EQ(*text, "<t:t xmlns:t=\"urn:t\" xmlns:x=\"urn:a\" x:a=\"1&#x9;&quot;&lt;&amp;\">&#xD;</t:t>");
}

TEST(Export, StopsOnCyclesAndDepth) {
  // An element that lists itself, and one reached again further down.
  ObjectMap cyclic = {{h("self"), ElementObject{.local_name = "s", .children = {h("self")}}},
                      {h("a"), ElementObject{.local_name = "a", .children = {h("b")}}},
                      {h("b"), ElementObject{.local_name = "b", .children = {h("a")}}}};
  for (const char* seed : {"self", "a"}) {
    auto result = build_xml_from_objects(cyclic, h(seed));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), korvane_repo::error::ErrorKind::InvalidObject);
  }

  // A shared child repeated among siblings is not a cycle.
  ObjectMap shared = {{h("p"), ElementObject{.local_name = "p", .children = {h("c"), h("c")}}},
                      {h("c"), ElementObject{.local_name = "c"}}};
  EXPECT_EQ(*build_xml_from_objects(shared, h("p")), "<p xmlns=\"\"><c/><c/></p>");

  // A chain deeper than the limit fails instead of exhausting the stack.
  ObjectMap deep;
  const std::size_t levels = korvane_repo::export_::kMaxDepth + 1;
  for (std::size_t i = 0; i < levels; ++i) {
    ElementObject e{.local_name = "d"};
    if (i + 1 < levels) e.children.push_back(h(std::to_string(i + 1)));
    deep.emplace(h(std::to_string(i)), e);
  }
  auto result = build_xml_from_objects(deep, h("0"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), korvane_repo::error::ErrorKind::InvalidObject);
  deep.erase(h(std::to_string(levels - 1)));
  deep.insert_or_assign(h(std::to_string(levels - 2)), ElementObject{.local_name = "d"});
  EXPECT_TRUE(build_xml_from_objects(deep, h("0")));
}

// A cycle back to an element far above, and one from far below back near
// the top, fail as a cycle next to the top does.
TEST(Export, StopsOnCyclesFarDown) {
  for (const std::size_t back_to : {3, 35}) {
    ObjectMap chain;
    for (std::size_t i = 0; i < 40; ++i)
      chain.emplace(h(std::to_string(i)),
                    ElementObject{.local_name = "d", .children = {h(std::to_string(i < 39 ? i + 1 : back_to))}});
    auto result = build_xml_from_objects(chain, h("0"));
    ASSERT_FALSE(result) << back_to;
    EXPECT_EQ(result.error().display(),
              "invalid object: object graph has a cycle through " + h(std::to_string(back_to)).to_prefixed());
  }
}

// An attribute name stored twice is written once, in its first place with its
// last value, whether the element has few attributes or many.
TEST(Export, RepeatedAttributeNamesKeepFirstPlaceAndLastValue) {
  for (const std::size_t others : {0, 20}) {
    ElementObject e{.local_name = "e"};
    e.attributes.push_back({"a", std::nullopt, std::nullopt, "1"});
    e.attributes.push_back({"a", "urn:x", "x", "2"});
    e.attributes.push_back({"b", std::nullopt, std::nullopt, "3"});
    std::string expected_others;
    for (std::size_t i = 0; i < others; ++i) {
      e.attributes.push_back({"o" + std::to_string(i), std::nullopt, std::nullopt, "v"});
      expected_others += " o" + std::to_string(i) + "=\"v\"";
    }
    e.attributes.push_back({"a", std::nullopt, std::nullopt, "4"});
    e.attributes.push_back({"a", "urn:x", "x", "5"});
    auto text = build_xml_from_objects({{h("e"), e}}, h("e"));
    ASSERT_TRUE(text) << text.error().display();
    EXPECT_EQ(*text, "<e xmlns=\"\" xmlns:x=\"urn:x\" a=\"4\" x:a=\"5\" b=\"3\"" + expected_others + "/>") << others;
  }
}

TEST(Export, UnboundNamespaceIsAnError) {
  ElementObject e{.local_name = "e"};
  e.attributes.push_back({"a", "urn:nowhere", std::nullopt, "v"});
  auto result = build_xml_from_objects({{h("e"), e}}, h("e"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), korvane_repo::error::ErrorKind::XmlParse);
}

}  // namespace
