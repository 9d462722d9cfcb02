/*
 * Checks how stored objects are written back as XML text, by three routes: export_xml reads a
 * document from a store, build_xml_from_objects writes one element from a map, and write_element
 * can also take texts already known for some elements. Many graphs are built by hand under hashes
 * of short names, which lets a test describe cycles, lost objects and overlong chains. The tests
 * of known texts compare the result with the text written from the objects, then repeat the call
 * with objects left out to see whether the known text was really used.
 */
#include "repo/documents/export.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "repo/documents/import.hpp"
#include "repo/runtime/runtime.hpp"
#include "repo/store/memory/memory.hpp"
#include "support/object_maps.hpp"

namespace {
namespace KORVANE_TEST_FILE {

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

// The hash is taken from a label, not from the object stored under it. That makes a cycle
// possible: with real content hashes an element would have to contain its own hash.
ContentHash h(std::string_view seed) { return ContentHash::from_canonical(seed); }

// Imports and exports through one store. The checks are EXPECT because ASSERT returns without a
// value, which a function returning a string cannot do; a failed export gives an empty string.
std::string round_trip(std::string_view xml) {
  MemoryStore store;
  auto document = block_on(korvane_repo::import::import_xml(store, std::string(xml)));
  EXPECT_TRUE(document) << document.error().display();
  auto text = block_on(export_xml(store, *document));
  EXPECT_TRUE(text) << text.error().display();
  return text ? *text : "";
}

TEST(Export, WritesTheDocumentText) {
  // A root without a namespace is written with xmlns="", and its children do not repeat it. A
  // second prefix for the same URI is kept: q:b stays q:b although p is bound to urn:u as well. In
  // the case with urn:d, b switches the default namespace off and c inherits that, so c needs no
  // declaration.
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
  // The first three are stored objects that are no documents. The others are documents, each with
  // one oddity: a commit as its root, a text object in its prologue, and a prologue entry whose
  // hash has no object in the store.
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
    // A null pointer means that no text is known, so the exporter has to go on and read the
    // objects.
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
    // A hash that is not stored is reported as not found, while a stored object of another kind is
    // an invalid object.
    EXPECT_EQ(exported(h("absent")).error(), Error::not_found(h("absent")));
    EXPECT_EQ(exported(h("lost-prologue")).error(), Error::not_found(h("lost")));
    EXPECT_EQ(exported(h("commit-root")).error(),
              Error::invalid_object("cannot export versioning object as XML content"));
    // A text object in the prologue is left out of the output and is no error, unlike an entry
    // that is missing from the store.
    EXPECT_EQ(*exported(h("text-prologue")), "<?xml version=\"1.0\"?>\n<e xmlns=\"\"/>\n");
  }
}

// A known text of the root element is written as it is: neither the root nor
// what is below it is read (here they are not even stored). Known texts of
// elements below the root are not used: declarations in scope change them.
TEST(Export, AKnownRootTextStandsForTheRootsSubtree) {
  MemoryStore full;
  const auto document = *block_on(korvane_repo::import::import_xml(full, "<!--c--><r><s>x</s></r>"));
  // One star unwraps the result, the other the object inside it. The object is kept in a local
  // variable because record refers into it.
  const auto doc = **block_on(full.get(document));
  const auto& record = *doc.as<korvane_repo::object::DocumentObject>();
  // The hash of s is copied out, since the object it is read from is a temporary that ends with
  // this statement.
  const ContentHash s = (*block_on(full.get(record.root)))->as<ElementObject>()->children.at(0);

  MemoryStore bare;  // the document and its prologue only
  auto tx = *block_on(bare.transaction());
  ASSERT_TRUE(block_on(tx->put(document, doc)));
  ASSERT_TRUE(block_on(tx->put(record.prologue.at(0), **block_on(full.get(record.prologue.at(0))))));
  ASSERT_TRUE(block_on(tx->commit()));

  // The text differs on purpose from what the objects would give, so the output shows which source
  // was used.
  const std::string known = "<r>as known</r>";
  const korvane_repo::export_::TextLookup knows = [&](const ContentHash& hash) -> const std::string* {
    // The pointer leads to known, which has to live as long as the lookup is in use. The lookup
    // answers for s too, although s must not be asked for its text to matter.
    return hash == record.root || hash == s ? &known : nullptr;
  };
  const std::string expected = "<?xml version=\"1.0\"?>\n<!--c--><r>as known</r>\n";
  // With bare the export succeeds only because the root is not read. With full the objects are at
  // hand and the known text still wins.
  for (const MemoryStore* store : {&bare, &full}) {
    auto exported = block_on(export_xml(*store, document, knows));
    ASSERT_TRUE(exported) << exported.error().display();
    EXPECT_EQ(*exported, expected);
  }
  // The counterpart of the loop above: without a known text the same store fails at the root.
  EXPECT_EQ(block_on(export_xml(bare, document)).error(), Error::not_found(record.root));

  const korvane_repo::export_::TextLookup knows_below = [&](const ContentHash& hash) -> const std::string* {
    return hash == s ? &known : nullptr;
  };
  // A text known for s changes nothing. The full store gives its normal export, and the bare one
  // still fails because it needs the root object.
  EXPECT_EQ(*block_on(export_xml(full, document, knows_below)), *block_on(export_xml(full, document)));
  EXPECT_EQ(block_on(export_xml(bare, document, knows_below)).error(), Error::not_found(record.root));
}

TEST(Export, FragmentHasNoDeclarationAndNoFinalLineFeed) {
  ElementObject top{.local_name = "t", .namespace_uri = "urn:t", .namespace_prefix = "t", .children = {h("c")}};
  // The fields are local name, namespace URI, prefix and value. Nothing else declares x, so the
  // writer has to add xmlns:x for this attribute.
  top.attributes.push_back({"a", "urn:a", "x", "1\t\"<&"});
  const ObjectMap objects = {{h("top"), top}, {h("c"), korvane_repo::object::TextObject{"\r"}}};
  auto text = build_xml_from_objects(objects, h("top"));
  ASSERT_TRUE(text) << text.error().display();
  // Tab and CR are written as character references because an XML parser would turn a literal tab
  // in an attribute into a space and a literal CR in text into a line feed.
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
  // The check has to follow the path from the top, not the set of elements seen so far, or the
  // second c would count as a cycle.
  EXPECT_EQ(*build_xml_from_objects(shared, h("p")), "<p xmlns=\"\"><c/><c/></p>");

  // A chain deeper than the limit fails instead of exhausting the stack.
  ObjectMap deep;
  const std::size_t levels = korvane_repo::export_::kMaxDepth + 1;
  // The elements are named 0 to levels - 1 and each lists the next as its child; the last one has
  // none. The chain is thus one element deeper than kMaxDepth.
  for (std::size_t i = 0; i < levels; ++i) {
    ElementObject e{.local_name = "d"};
    if (i + 1 < levels) e.children.push_back(h(std::to_string(i + 1)));
    deep.emplace(h(std::to_string(i)), e);
  }
  auto result = build_xml_from_objects(deep, h("0"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), korvane_repo::error::ErrorKind::InvalidObject);
  deep.erase(h(std::to_string(levels - 1)));
  // The key exists already, so emplace would leave the old element and its link to the erased one.
  // If kMaxDepth were 3, the chain 0, 1, 2, 3 would lose 3 and 2 would become the leaf: exactly 3
  // levels, which is still allowed.
  deep.insert_or_assign(h(std::to_string(levels - 2)), ElementObject{.local_name = "d"});
  EXPECT_TRUE(build_xml_from_objects(deep, h("0")));
}

// A cycle back to an element far above, and one from far below back near
// the top, fail as a cycle next to the top does.
TEST(Export, StopsOnCyclesFarDown) {
  for (const std::size_t back_to : {3, 35}) {
    ObjectMap chain;
    // Element 39 points back to back_to. With 35 the loop holds the elements 35 to 39, far from
    // the top; with 3 it holds nearly the whole chain.
    for (std::size_t i = 0; i < 40; ++i)
      chain.emplace(h(std::to_string(i)),
                    ElementObject{.local_name = "d", .children = {h(std::to_string(i < 39 ? i + 1 : back_to))}});
    auto result = build_xml_from_objects(chain, h("0"));
    ASSERT_FALSE(result) << back_to;
    // The error names the element that is reached a second time, not the one that lists it.
    EXPECT_EQ(result.error().display(),
              "invalid object: object graph has a cycle through " + h(std::to_string(back_to)).to_prefixed());
  }
}

// An attribute name stored twice is written once, in its first place with its
// last value, whether the element has few attributes or many.
TEST(Export, RepeatedAttributeNamesKeepFirstPlaceAndLastValue) {
  // The value 20 gives an element with many attributes, 0 one with just the repeated names, and
  // both must follow the same rule.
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
    // Names are compared together with their namespace. The plain a goes from 1 to 4 and x:a from
    // 2 to 5, each in its first place, so b still comes third.
    e.attributes.push_back({"a", std::nullopt, std::nullopt, "4"});
    e.attributes.push_back({"a", "urn:x", "x", "5"});
    auto text = build_xml_from_objects({{h("e"), e}}, h("e"));
    ASSERT_TRUE(text) << text.error().display();
    EXPECT_EQ(*text, "<e xmlns=\"\" xmlns:x=\"urn:x\" a=\"4\" x:a=\"5\" b=\"3\"" + expected_others + "/>") << others;
  }
}

TEST(Export, UnboundNamespaceIsAnError) {
  ElementObject e{.local_name = "e"};
  // An attribute without a prefix is in no namespace, even under a default one. With a URI, no
  // prefix of its own and no prefix bound to that URI, it cannot be written.
  e.attributes.push_back({"a", "urn:nowhere", std::nullopt, "v"});
  auto result = build_xml_from_objects({{h("e"), e}}, h("e"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), korvane_repo::error::ErrorKind::XmlParse);
}

}  // namespace

namespace writing {

using korvane_repo::export_::KnownTexts;
using korvane_repo::export_::ObjectLookup;
using korvane_repo::export_::write_element;
using korvane_repo::export_::WrittenText;

using korvane_test::element_named;
using korvane_test::objects_of;
using korvane_test::root_of;

// The lookup refers to the map and returns pointers into it, so the map must outlive the lookup
// and stay unchanged while it is used. A null pointer stands for an absent object.
ObjectLookup lookup_in(const ObjectMap& objects) {
  return [&objects](const ContentHash& hash) -> const Object* {
    const auto it = objects.find(hash);
    return it == objects.end() ? nullptr : &it->second;
  };
}

// `objects` without what lies strictly below the element `at`.
ObjectMap without_below(ObjectMap objects, const ContentHash& at) {
  // The map is a parameter by value, so the caller keeps its objects. The element at must be in it
  // and be an element; it stays in the result, while its descendants go.
  std::vector<ContentHash> open = objects.at(at).as<ElementObject>()->children;
  while (!open.empty()) {
    const ContentHash hash = open.back();
    open.pop_back();
    // The children are copied before the erase because e points into the entry that is removed. A
    // hash listed twice below at would already be gone at its second visit and make at() throw, so
    // the cases keep those objects distinct.
    if (const auto* e = objects.at(hash).as<ElementObject>()) open.insert(open.end(), e->children.begin(), e->children.end());
    objects.erase(hash);
  }
  return objects;
}

// A known text of an element below the top is written in place of its
// subtree when it reads the same there as alone; else the subtree is written
// from its objects. Either way the text, its nodes and its nesting are those
// written from all the objects, and the bounds fail alike.
TEST(WriteElement, WritesAKnownTextOfAnElementBelowTheTopWhereItReadsTheSame) {
  // One graph, the element whose text is known in advance, and whether that text is expected to
  // read the same below the top as it does alone.
  struct Case {
    std::string name;
    ObjectMap all;
    ContentHash top;
    ContentHash at;  // the element whose text is known
    bool scope_free;
  };
  std::vector<Case> cases;
  // The element with a known text is found by its local name, so an XML case needs one called a,
  // with a prefix or without.
  const auto from_xml = [&cases](std::string xml, bool scope_free) {
    ObjectMap all = objects_of(xml);
    const ContentHash top = root_of(all);
    const ContentHash at = element_named(all, "a");
    cases.push_back({std::move(xml), std::move(all), top, at, scope_free});
  };
  from_xml("<r>t<a k='1'><b>x</b><c/></a><d/></r>", true);
  from_xml("<r><a/></r>", true);
  from_xml("<p:r xmlns:p='urn:p'><p:a><p:b>x</p:b></p:a></p:r>", true);
  // Its declarations are dropped where the top declares the same.
  from_xml("<r xmlns:q='urn:q'><a q:k='1'><b/></a></r>", true);
  from_xml("<r xmlns:q='urn:q'><a><q:b>x</q:b></a></r>", true);
  from_xml("<p:r xmlns:p='urn:p' xmlns:q='urn:q'><q:a xmlns:q='urn:q'><q:b/></q:a></p:r>", true);
  // Below it, a prefix it does not declare.
  from_xml("<r><a><b xmlns:q='urn:q'><q:c/></b></a></r>", false);
  from_xml("<r xmlns:q='urn:q'><a><b xmlns:q='urn:q' q:k='1'/></a></r>", true);
  // Below it, no namespace while the element has a prefixed one.
  from_xml("<p:r xmlns:p='urn:p'><p:a><p:b>x</p:b><c/></p:a></p:r>", false);
  from_xml("<r xmlns='urn:d'><p:a xmlns:p='urn:p'><b/></p:a></r>", true);
  // Written alone, q:b declares q; below r, which declares it, it does not.
  ObjectMap declared = {
      {h("r"), ElementObject{.local_name = "r", .extra_namespaces = {{"q", "urn:q"}}, .children = {h("a")}}},
      {h("a"), ElementObject{.local_name = "a", .children = {h("b")}}},
      {h("b"), ElementObject{.local_name = "b", .namespace_uri = "urn:q", .namespace_prefix = "q"}}};
  cases.push_back({"declared above", std::move(declared), h("r"), h("a"), false});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ObjectMap& all = c.all;
    const ContentHash& top = c.top;
    const ContentHash& at = c.at;
    // The text of the element written as if it were the top, with nothing known. This is what the
    // writer is offered below as the known text.
    const auto own = write_element(lookup_in(all), at, {});
    ASSERT_TRUE(own);
    EXPECT_EQ(own->scope_free, c.scope_free);
    // The pointer leads into own, which therefore has to outlive each call that uses known.
    const KnownTexts known = [&](const ContentHash& hash) -> const WrittenText* { return hash == at ? &*own : nullptr; };
    const auto whole = write_element(lookup_in(all), top, {});
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->text, build_xml_from_objects(all, top).value());
    // All objects are present here, so this holds whether the known text is taken or the subtree
    // is written anew.
    const auto with_known = write_element(lookup_in(all), top, known);
    ASSERT_TRUE(with_known);
    EXPECT_EQ(with_known->text, whole->text);
    // The counts must include what the known text stands for, or the bounds on nodes and depth
    // would let through more than they do for objects.
    EXPECT_EQ(with_known->nodes, whole->nodes);
    EXPECT_EQ(with_known->depth, whole->depth);

    // With the descendants gone, the writer can succeed only by using the known text. If the text
    // depends on its surroundings, the writer turns to the objects and fails on the first missing
    // one. This shows which way was taken, which the comparison of texts cannot.
    const ObjectMap part = without_below(all, at);
    const auto from_part = write_element(lookup_in(part), top, known);
    ASSERT_EQ(bool(from_part), c.scope_free);
    if (from_part) {
      EXPECT_EQ(from_part->text, whole->text);
    }
    // Tries the full node count and the two values just below it as the bound. A known text must
    // meet the limit exactly where writing from the objects does, with the same error. The
    // subtraction is unsigned and relies on a count of at least 2.
    for (std::size_t bound = whole->nodes - 2; bound <= whole->nodes; ++bound) {
      const auto bounded = write_element(lookup_in(all), top, known, bound);
      const auto expected = korvane_repo::export_::build_xml_from_lookup(lookup_in(all), top, bound);
      ASSERT_EQ(bool(bounded), bool(expected)) << bound;
      if (!expected) {
        EXPECT_EQ(bounded.error(), expected.error());
      }
    }
  }
}

TEST(WriteElement, AKnownTextTooDeepWhereItStandsIsWrittenFromItsObjects) {
  // The known text starts at element 1, so it is one level shallower than the chain. With
  // kMaxDepth + 1 levels it is just within the limit alone, but one level too deep below element
  // 0.
  for (const std::size_t levels : {korvane_repo::export_::kMaxDepth, korvane_repo::export_::kMaxDepth + 1}) {
    SCOPED_TRACE(levels);
    ObjectMap chain;
    for (std::size_t i = 0; i < levels; ++i) {
      ElementObject e{.local_name = "d"};
      if (i + 1 < levels) e.children.push_back(h(std::to_string(i + 1)));
      chain.emplace(h(std::to_string(i)), e);
    }
    const auto own = write_element(lookup_in(chain), h("1"), {});
    ASSERT_TRUE(own);
    EXPECT_EQ(own->depth, levels - 1);
    const KnownTexts known = [&](const ContentHash& hash) -> const WrittenText* { return hash == h("1") ? &*own : nullptr; };
    const auto written = write_element(lookup_in(chain), h("0"), known);
    const auto expected = build_xml_from_objects(chain, h("0"));
    // At kMaxDepth levels both succeed with the same text. One level more and both fail with the
    // same error, so a known text does not get a chain past the depth limit.
    ASSERT_EQ(bool(written), bool(expected));
    if (expected)
      EXPECT_EQ(written->text, *expected);
    else
      EXPECT_EQ(written.error(), expected.error());
  }
}

}  // namespace writing

}  // namespace KORVANE_TEST_FILE
}  // namespace
