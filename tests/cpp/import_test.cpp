/*
 * Checks how XML text becomes a list of hashed objects and how that list reaches a store. Objects
 * come in put order, children before their parent and the Document last, so tests read the
 * document's hash from the end of the list. A faulty store wraps a memory store to record puts and
 * commits and to inject failures. Other tests fix which differences in the text change a hash, and
 * which input is refused. The last group holds the streamed walk to the results of the walk over
 * the whole tree, on chosen, generated and corpus documents.
 */
#include "repo/documents/import.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unordered_map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "repo/model/hash.hpp"
#include "repo/runtime/runtime.hpp"
#include "repo/store/memory/memory.hpp"
#include "support/faulty_store.hpp"
#include "support/xml_generator.hpp"
#include "xml/libxml.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace {

using korvane_repo::error::ErrorKind;
using korvane_repo::import::collect_objects;
using korvane_repo::import::import_xml;
using korvane_repo::object::ElementObject;
using korvane_repo::object::ObjectKind;
using korvane_repo::runtime::block_on;
using korvane_repo::store::memory::MemoryStore;
using korvane_test::Faults;
using korvane_test::FaultyStore;
using korvane_xml::hash::ContentHash;

// The text must be a well-formed hash, since the result is dereferenced without a check; the
// callers pass literals.
ContentHash parse_hash(std::string_view text) { return *ContentHash::from_str(text); }

// If the text does not parse, this records a test failure and returns an empty list, so the
// caller's comparison still runs.
std::vector<ObjectKind> kinds(std::string_view xml) {
  auto objects = collect_objects(xml);
  EXPECT_TRUE(objects) << objects.error().display();
  std::vector<ObjectKind> out;
  if (objects)
    for (const auto& o : *objects) out.push_back(o.object.kind());
  return out;
}

// The first collected element with this local name.
ElementObject element_named(std::string_view xml, std::string_view name) {
  // Children are listed before their parents, so if elements of the same name are nested, the
  // innermost of the first branch is returned.
  auto objects = collect_objects(xml);
  EXPECT_TRUE(objects) << objects.error().display();
  for (const auto& o : *objects)
    if (const auto* e = o.object.as<ElementObject>(); e && e->local_name == name) return *e;
  // Records the failure and goes on with an empty element, because a function that returns a value
  // cannot use the fatal ASSERT macros.
  ADD_FAILURE() << "no element " << name;
  return {};
}

TEST(Import, EmptyElementGivesTheGoldenHashesAndTwoPuts) {
  MemoryStore memory;
  // With no faults set, the wrapper serves only as a recorder of puts and commits.
  FaultyStore store(memory, {});
  auto document = block_on(import_xml(store, "<a/>"));
  ASSERT_TRUE(document) << document.error().display();
  const auto element = parse_hash("sha256:a812a69ba6858a54cefdb2fc3882e7ceb7d66aa1ed792562082872dd6ed4f921");
  EXPECT_EQ(*document, parse_hash("sha256:71cefb875aadf99061c53bdb3b7c4c48f421bd80ab86459381739b44011aafb9"));
  EXPECT_EQ(store.puts(), (std::vector<ContentHash>{element, *document}));
  EXPECT_EQ(store.commits(), 1);

  auto stored = block_on(memory.get(element));
  // There are two layers to check: the outer result says whether the read worked, the inner one
  // whether an object was found under the hash.
  ASSERT_TRUE(stored && *stored);
  const auto* a = (*stored)->as<ElementObject>();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->local_name, "a");
  // The element carries the same hash that it is stored under.
  EXPECT_EQ(a->inclusive_hash, element);
  EXPECT_TRUE(a->children.empty());
  EXPECT_EQ(*block_on(memory.get(*document)), korvane_repo::object::Object(korvane_repo::object::DocumentObject{element, {}}));
}

TEST(Import, PutOrderIsPrologueThenPostOrderThenDocument) {
  using K = ObjectKind;
  // The prologue gives a Comment and a PI. Then t comes before its parent a, followed by b, r and
  // the Document, seven objects in all. The comment and the instruction after the root are not
  // listed.
  EXPECT_EQ(kinds("<!--c--><?pi x?><r><a>t</a><b/></r><!--after--><?after?>"),
            (std::vector<K>{K::Comment, K::PI, K::Text, K::Element, K::Element, K::Element, K::Document}));
  auto objects = collect_objects("<!--c--><?pi x?><r/>");
  ASSERT_TRUE(objects);
  const auto* doc = objects->back().object.as<korvane_repo::object::DocumentObject>();
  ASSERT_NE(doc, nullptr);
  // The prologue refers to its nodes by hash and in document order, so the first two listed
  // objects must appear in the same order here.
  EXPECT_EQ(doc->prologue, (std::vector<ContentHash>{(*objects)[0].hash, (*objects)[1].hash}));
  EXPECT_EQ(doc->root, (*objects)[2].hash);
}

// Relies on the Document being the last object. On a parse failure it returns a default hash; two
// failing texts would then compare equal, but the failed expectation has already marked the test.
ContentHash document_hash(std::string_view xml) {
  auto objects = collect_objects(xml);
  EXPECT_TRUE(objects) << xml << ": " << objects.error().display();
  return objects ? objects->back().hash : ContentHash{};
}

TEST(Import, EquivalentTextsGiveOneDocumentHash) {
  // The pairs differ only in spelling: the XML declaration, whitespace outside the root, quotes
  // and attribute order, CDATA against escapes, and encoding. The single byte E9 in ISO-8859-1 and
  // the bytes C3 A9 in UTF-8 are the same character, so hashing has to work on decoded text.
  const std::pair<const char*, const char*> cases[] = {
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r/>", "<r/>"},
      {"<!--c-->\n\n<?p d?>\n<r/>", "<!--c--><?p d?><r/>"},
      {"<r b='2' a=\"1\"/>", "<r a='1' b='2'></r>"},
      {"<r><![CDATA[<&>]]></r>", "<r>&lt;&amp;&gt;</r>"},
      {"<?xml version='1.0' encoding='ISO-8859-1'?><r>\xe9</r>", "<r>\xc3\xa9</r>"},
      // A declaration that repeats the binding in scope changes nothing.
      {"<r xmlns:p='urn:p'><c xmlns:p='urn:p'/></r>", "<r xmlns:p='urn:p'><c/></r>"},
      {"<r xmlns='urn:d'><c xmlns='urn:d'/><e xmlns=''/></r>", "<r xmlns='urn:d'><c/><e xmlns=''/></r>"},
      // Attribute defaults of a DTD are applied neither to the object nor to its identity.
      {"<!DOCTYPE r [<!ATTLIST r a CDATA 'dflt'>]><r/>", "<r/>"},
  };
  for (const auto& [a, b] : cases) EXPECT_EQ(document_hash(a), document_hash(b)) << a << " vs " << b;
}

// What an element keeps, its identity covers: comments and every declaration
// it carries, the default namespace included.
TEST(Import, WhatTheObjectKeepsChangesTheDocumentHash) {
  // In the pairs with a type attribute, the value is the same text on both sides and only the
  // declaration around it differs. The declaration must still count, because a prefix inside an
  // attribute value gets its meaning from it and the value alone would not show the change.
  const std::pair<const char*, const char*> cases[] = {
      {"<r><!--inside--><c/></r>", "<r><c/></r>"},
      {"<r><c>x<!--keep me--></c></r>", "<r><c>x</c></r>"},
      {"<r xmlns:unused='urn:u'><c/></r>", "<r><c/></r>"},
      {"<r><c xmlns:unused='urn:u'/></r>", "<r><c/></r>"},
      {"<xs:r xmlns:xs='urn:xs' xmlns:f='urn:one'><xs:e type='f:order'/></xs:r>",
       "<xs:r xmlns:xs='urn:xs' xmlns:f='urn:two'><xs:e type='f:order'/></xs:r>"},
      {"<xs:r xmlns:xs='urn:xs' xmlns='urn:t'><xs:e type='order'/></xs:r>",
       "<xs:r xmlns:xs='urn:xs'><xs:e type='order'/></xs:r>"},
      // A declaration on the root or on the element that uses it.
      {"<r xmlns:q='urn:q'><c><q:d/></c></r>", "<r><c><q:d xmlns:q='urn:q'/></c></r>"},
  };
  for (const auto& [a, b] : cases) EXPECT_NE(document_hash(a), document_hash(b)) << a << " vs " << b;
}

TEST(Import, RepeatedContentRepeatsItsHash) {
  const auto r = element_named("<r>\n  <c/>\n  <c/>\n  </r>", "r");
  // The five children are whitespace, c, whitespace, c, whitespace. Whitespace between elements is
  // kept as text.
  ASSERT_EQ(r.children.size(), 5u);
  EXPECT_EQ(r.children[0], r.children[2]);  // equal whitespace runs
  EXPECT_EQ(r.children[0], r.children[4]);
  EXPECT_EQ(r.children[1], r.children[3]);  // equal sibling elements
  // Three texts, two c elements, r and the Document make 7.
  EXPECT_EQ(kinds("<r>\n  <c/>\n  <c/>\n  </r>").size(), 7u);  // every occurrence is put

  // A text and a comment of equal content keep distinct identities.
  const auto note = element_named("<a>note<!--note--></a>", "a");
  ASSERT_EQ(note.children.size(), 2u);
  // The kind of node is part of the identity; otherwise one of the two would replace the other in
  // the store.
  EXPECT_NE(note.children[0], note.children[1]);
}

struct NameCase {
  const char* xml;
  const char* element;
  // The value nullopt means that the element is in no namespace.
  std::optional<std::string> uri;
  std::optional<std::string> prefix;
  // Pairs of prefix and namespace URI, with an empty prefix for the default namespace.
  std::vector<std::pair<std::string, std::string>> extra;
};

TEST(Import, RecordsNamesAsWritten) {
  // An element also records a binding declared further up if something below it needs it. In the
  // text where q is declared on a and used by c inside b, b lists q as extra, while c has it as
  // its own prefix and lists nothing. If b is empty, it lists nothing. A binding declared on the
  // element itself is kept even when unused, unless it repeats the one in scope.
  const NameCase cases[] = {
      {"<p:a xmlns:p='urn:test'/>", "a", "urn:test", "p", {}},
      {"<a xmlns='urn:test'/>", "a", "urn:test", std::nullopt, {}},
      {"<a xmlns:q='urn:example'><b><q:c/></b></a>", "a", std::nullopt, std::nullopt, {{"q", "urn:example"}}},
      {"<a xmlns:q='urn:example'><b><q:c/></b></a>", "b", std::nullopt, std::nullopt, {{"q", "urn:example"}}},
      {"<a xmlns:q='urn:example'><b><q:c/></b></a>", "c", "urn:example", "q", {}},
      {"<a xmlns:q='urn:example'><b/></a>", "b", std::nullopt, std::nullopt, {}},
      {"<p:r xmlns:p='urn:test'><p:c/></p:r>", "c", "urn:test", "p", {}},
      // The prefix written, not the first one bound to the namespace.
      {"<a xmlns:p='urn:u' xmlns:q='urn:u'><q:b/></a>", "b", "urn:u", "q", {}},
      {"<a xmlns:p='urn:u' xmlns='urn:u'><b/></a>", "b", "urn:u", std::nullopt, {}},
      // A second prefix for the element's own namespace is kept as extra.
      {"<q:a xmlns:p='urn:u' xmlns:q='urn:u'/>", "a", "urn:u", "q", {{"p", "urn:u"}}},
      // So is a default namespace that the name does not use, declared or inherited.
      {"<x:a xmlns:x='urn:x' xmlns='urn:d'/>", "a", "urn:x", "x", {{"", "urn:d"}}},
      {"<x:a xmlns:x='urn:x' xmlns='urn:d'><x:b><c/></x:b></x:a>", "b", "urn:x", "x", {{"", "urn:d"}}},
      {"<x:a xmlns:x='urn:x' xmlns='urn:d'><x:b/></x:a>", "b", "urn:x", "x", {}},
      // Not one that declares no namespace, nor one that repeats the binding in scope.
      {"<x:a xmlns:x='urn:x' xmlns=''/>", "a", "urn:x", "x", {}},
      {"<a xmlns:q='urn:q'><b xmlns:q='urn:q'/></a>", "b", std::nullopt, std::nullopt, {}},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(std::string(c.xml) + " element " + c.element);
    const auto e = element_named(c.xml, c.element);
    EXPECT_EQ(e.namespace_uri, c.uri);
    EXPECT_EQ(e.namespace_prefix, c.prefix);
    EXPECT_EQ(e.extra_namespaces, c.extra);
  }
}

TEST(Import, RecordsAttributesInDocumentOrder) {
  const auto e = element_named("<a xmlns='urn:d' xmlns:p='urn:p' z='1' p:y='2' xml:lang='en'/>", "a");
  // The two namespace declarations are not attributes, so three of the five written items remain.
  ASSERT_EQ(e.attributes.size(), 3u);
  // The default namespace does not apply to attributes: z has no namespace although urn:d is in
  // scope.
  EXPECT_EQ(e.attributes[0], (korvane_repo::object::Attribute{"z", std::nullopt, std::nullopt, "1"}));
  EXPECT_EQ(e.attributes[1], (korvane_repo::object::Attribute{"y", "urn:p", "p", "2"}));
  // The xml prefix is bound by the XML namespace standard and needs no declaration in the text.
  EXPECT_EQ(e.attributes[2],
            (korvane_repo::object::Attribute{"lang", "http://www.w3.org/XML/1998/namespace", "xml", "en"}));
}

TEST(Import, BadInputFailsAndWritesNothing) {
  struct Case {
    const char* label;
    std::string xml;
    ErrorKind kind;
  };
  // The relative namespace URI is the one case of kind Xml: the text parses, and the refusal comes
  // from canonicalization. The others are reported as parse errors, including the elements in the
  // namespace of the object forms, though these are well-formed XML.
  const Case cases[] = {
      {"not XML", "this is not xml", ErrorKind::XmlParse},
      {"empty", "", ErrorKind::XmlParse},
      {"no root element", "<!-- only a comment -->", ErrorKind::XmlParse},
      {"unclosed", "<a><b></a>", ErrorKind::XmlParse},
      {"invalid UTF-8", "<a>\xff\xfe</a>", ErrorKind::XmlParse},
      {"undefined entity", "<a>&nope;</a>", ErrorKind::XmlParse},
      {"external DTD", "<!DOCTYPE a SYSTEM 'http://127.0.0.1:9/a.dtd'><a>&x;</a>", ErrorKind::XmlParse},
      {"relative namespace URI", "<a xmlns='relative/uri'><b/></a>", ErrorKind::Xml},
      {"undeclared element prefix", "<a><q:b/></a>", ErrorKind::XmlParse},
      {"undeclared attribute prefix", "<a q:x='1'/>", ErrorKind::XmlParse},
      {"one expanded name twice", "<a xmlns:p='urn:x' xmlns:q='urn:x' p:x='1' q:x='2'/>", ErrorKind::XmlParse},
      {"empty prefixed namespace", "<p:a xmlns:p=''/>", ErrorKind::XmlParse},
      {"object form as root", "<repo:document xmlns:repo='urn:korvane:repository'/>", ErrorKind::XmlParse},
      {"object form inside", "<a><tree xmlns='urn:korvane:repository'/></a>", ErrorKind::XmlParse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MemoryStore memory;
    FaultyStore store(memory, {});
    auto result = block_on(import_xml(store, c.xml));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), c.kind) << result.error().display();
    if (c.kind == ErrorKind::XmlParse) {
      EXPECT_TRUE(result.error().display().starts_with("XML parse error: "));
    }
    // Some of these texts fail only after complete nodes have been read. The store must still see
    // no put at all, so objects may not be sent to it before the whole text is accepted.
    EXPECT_TRUE(store.puts().empty());
    EXPECT_EQ(store.commits(), 0);
  }
}

TEST(Import, ErrorsCarryTheirMessages) {
  const std::pair<const char*, const char*> cases[] = {
      {"<a>\n<q:b/></a>", "XML parse error: line 2: Namespace prefix q on b is not defined"},
      {"<a xmlns:p='urn:x' xmlns:q='urn:x' p:x='1' q:x='2'/>",
       "XML parse error: line 1: Namespaced Attribute x in 'urn:x' redefined"},
      {"<a>\n<repo:tree xmlns:repo='urn:korvane:repository'/></a>",
       "XML parse error: line 2: element tree is in the namespace urn:korvane:repository of the object forms, "
       "which cannot be imported"},
      {"<a xmlns='relative/uri'><b/></a>", "XML error: C14N error: relative namespace URI: relative/uri"},
      // Names in an internal entity's text are resolved without the
      // declarations around its reference: the parser only warns of it.
      {"<!DOCTYPE r [<!ENTITY e '<p:b>bold</p:b>'>]><r xmlns:p='urn:p'>&e;</r>",
       "XML parse error: line 1: Namespace prefix p was not found"},
      {"<!DOCTYPE r [<!ENTITY e '<b>bold</b>'>]><r xmlns='urn:d'>&e;</r>",
       "XML parse error: line 1: Namespace default prefix was not found"},
      // Of attributes the parser says nothing and drops the namespace.
      {"<!DOCTYPE r [<!ENTITY e \"<b p:x='1'>bold</b>\">]><r xmlns:p='urn:p'>&e;</r>",
       "XML parse error: line 1: Namespace prefix p for x on b is not defined"},
      {"<!DOCTYPE r [<!ENTITY e \"<b xmlns:q='urn:q' q:y='1' p:x='2'/>\">]><r xmlns:p='urn:p'>&e;</r>",
       "XML parse error: line 1: Namespace prefix p for x on b is not defined"},
  };
  for (const auto& [xml, message] : cases) {
    auto result = collect_objects(xml);
    ASSERT_FALSE(result) << xml;
    EXPECT_EQ(result.error().display(), message);
  }
  // The same with attributes enough to be attached by our own start handler.
  std::string many = "<!DOCTYPE r [<!ENTITY e \"<b";
  // Adds a0='0' to a39='39' ahead of the p:x attribute, inside the entity's element. The message
  // must be the same as for the short element above.
  for (int i = 0; i < 40; ++i) many += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
  many += " p:x='1'/>\">]><r xmlns:p='urn:p'>&e;</r>";
  auto result = collect_objects(many);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "XML parse error: line 1: Namespace prefix p for x on b is not defined");
  // The parser would take a NUL byte for the end of the text.
  const std::pair<std::string, const char*> nul_cases[] = {
      {std::string("<r>abc</r>\0<<<garbage", 21), "XML parse error: line 1: the document holds a NUL byte"},
      {std::string("<r>\nab\0c</r>", 12), "XML parse error: line 2: the document holds a NUL byte"},
  };
  for (const auto& [xml, message] : nul_cases) {
    auto result = collect_objects(xml);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), message);
    // The check must hold on this entry point too, not only in collect_objects.
    EXPECT_FALSE(korvane_repo::import::prepare_import(xml));
  }
}

// Objects collected from many documents: one hash always names one object,
// so that the store's "last put wins" never changes what another document
// holds. Attribute order is the known exception and the generator varies it
// only between differently named attributes: objects are compared with their
// attributes sorted.
TEST(Import, OneHashNamesOneObject) {
  // Shared by all documents of this test, so a clash between two different documents is found as
  // well as one inside a single document.
  std::unordered_map<ContentHash, korvane_repo::object::Object> seen;
  const auto check = [&seen](const std::string& xml) {
    auto objects = collect_objects(xml);
    ASSERT_TRUE(objects) << xml << "\n" << objects.error().display();
    for (auto& [hash, object] : *objects) {
      if (const auto* e = object.as<ElementObject>()) {
        // Sorts a copy, since the element is reached through a const pointer, and then puts it
        // back in place of the object.
        ElementObject sorted = *e;
        std::sort(sorted.attributes.begin(), sorted.attributes.end(),
                  [](const auto& a, const auto& b) { return a.local_name < b.local_name; });
        object = korvane_repo::object::Object(std::move(sorted));
      }
      // The first object seen under a hash stays in the map; try_emplace leaves it untouched when
      // the hash comes again, and the later object is compared with it.
      const auto [it, inserted] = seen.try_emplace(hash, object);
      EXPECT_TRUE(inserted || it->second == object) << xml << "\n" << it->second.debug() << "\n" << object.debug();
    }
  };
  // These documents share elements that look alike in different surroundings, such as a note with
  // and without its comment, or c with its binding declared on itself, on its parent or on both.
  // If a hash ignored something that the object records, two of them would clash.
  for (const char* xml : {"<doc><note>x<!-- keep me --></note></doc>", "<note>x</note>",
                          "<r xmlns:p='urn:p'><c xmlns:p='urn:p'/></r>", "<r xmlns:p='urn:p'><c/></r>",
                          "<r><c xmlns:p='urn:p'/></r>", "<x:r xmlns:x='urn:x' xmlns='urn:d'><x:c/></x:r>",
                          "<x:r xmlns:x='urn:x'><x:c/></x:r>", "<d xmlns='urn:d'><x:r xmlns:x='urn:x' xmlns=''><c/></x:r></d>",
                          "<d xmlns='urn:d'><x:r xmlns:x='urn:x'><c xmlns=''/></x:r></d>"})
    check(xml);
  korvane_test::XmlGenerator generator(12);
  // A fatal assertion inside the lambda leaves only the lambda, so the loop itself has to look for
  // a failure and stop at the first bad document.
  for (int i = 0; i < 400 && !HasFailure(); ++i) check(generator.document());
}

// An external entity is never read, and its reference is an error rather
// than content dropped silently.
TEST(Import, ExternalEntitiesAreNeverRead) {
  // The second text reaches x through the internal entity y. The error must still name x, the
  // external one.
  for (const char* text : {"<!DOCTYPE a [<!ENTITY x SYSTEM 'file:///etc/hostname'>]><a>&x;</a>",
                           "<!DOCTYPE a [<!ENTITY x SYSTEM 'file:///etc/hostname'>\n<!ENTITY y '[&x;]'>]>\n<a>&y;</a>"}) {
    auto objects = collect_objects(text);
    ASSERT_FALSE(objects) << text;
    EXPECT_EQ(objects.error().kind(), korvane_repo::error::ErrorKind::XmlParse);
    EXPECT_THAT(objects.error().display(), ::testing::HasSubstr("external entity reference is not expanded: x")) << text;
  }
  // The counterpart: an internal entity is expanded and its use is no error.
  auto internal = collect_objects("<!DOCTYPE a [<!ENTITY x 'kept'>]><a>&x;</a>");
  ASSERT_TRUE(internal) << internal.error().display();
}

TEST(Import, FailedPutLeavesNothingVisible) {
  MemoryStore memory;
  // The document would take five puts, x, a, b, r and the Document, so the failure falls in the
  // middle of the import.
  FaultyStore store(memory, Faults{.fail_put_at = 3});
  auto result = block_on(import_xml(store, "<r><a>x</a><b/></r>"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "storage error: injected put failure");
  EXPECT_EQ(store.puts().size(), 3u);  // no put after the failed one
  EXPECT_EQ(store.commits(), 0);
  // Objects that were put before the failure must not be found in the underlying store, because
  // nothing was committed.
  for (const auto& hash : store.puts()) EXPECT_FALSE(*block_on(memory.contains(hash)));

  // Here the puts succeed and the commit fails; import_xml has to pass that error on and not
  // return the document's hash.
  FaultyStore failing_commit(memory, Faults{.fail_commit = true});
  auto committed = block_on(import_xml(failing_commit, "<r/>"));
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().display(), "storage error: injected commit failure");
}

}  // namespace

namespace {

TEST(PrepareImport, ListsARepeatedObjectOnceInItsFirstPlace) {
  // The collected list has 12 entries, but only six distinct objects: the text x, a, the comment,
  // b, r and the Document. The text x stands both inside a and directly in r and is one object in
  // either place.
  const char* xml = "<r><a>x</a><!--c--><a>x</a>x<b><a>x</a></b><!--c--></r>";
  auto all = collect_objects(xml);
  auto prepared = korvane_repo::import::prepare_import(xml);
  ASSERT_TRUE(all && prepared);
  // Builds the expected list independently, by keeping the first occurrence of each hash in the
  // collected order.
  std::vector<ContentHash> first_places;
  for (const auto& o : *all)
    if (std::find(first_places.begin(), first_places.end(), o.hash) == first_places.end())
      first_places.push_back(o.hash);
  std::vector<ContentHash> listed;
  for (const auto& [hash, object] : prepared->objects) {
    listed.push_back(hash);
    const auto same = std::find_if(all->begin(), all->end(), [&](const auto& o) { return o.hash == hash; });
    EXPECT_EQ(object, same->object);
  }
  // Makes sure that the text really holds repeats; without them the comparison below would not
  // exercise the merging.
  EXPECT_LT(listed.size(), all->size());
  EXPECT_EQ(listed, first_places);
  EXPECT_EQ(prepared->document(), all->back().hash);
}

// Streamed documents (no DTD) and those left to the tree walk (a DTD) both
// say what they hold beside the root element and its prologue.
TEST(PrepareImport, SaysWhatTheDocumentHoldsThatIsNotStored) {
  struct Case {
    std::string xml;
    bool doctype;
    bool after_root;
  };
  // Comments and instructions before or inside the root are stored, so they set no flag, and
  // neither does a newline after the root. Naming an external DTD is accepted here because no
  // entity reference depends on it; it only sets the doctype flag.
  const std::vector<Case> cases = {
      {"<!--before--><?pi before?><r><!--inside--></r>\n", false, false},
      {"<r/><!--after-->", false, true},
      {"<r/>\n<?pi after?>\n", false, true},
      {"<!DOCTYPE r><r/>", true, false},
      {"<!DOCTYPE r [<!ATTLIST r a CDATA 'x'>]><r/>", true, false},
      {"<!DOCTYPE r SYSTEM 'r.dtd'><r/><!--after-->", true, true},
      {"<!DOCTYPE r [<!ENTITY e 'text'>]><r>&e;</r><?pi?>", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    auto prepared = korvane_repo::import::prepare_import(c.xml);
    ASSERT_TRUE(prepared) << prepared.error().display();
    EXPECT_EQ(prepared->unstored.doctype, c.doctype);
    EXPECT_EQ(prepared->unstored.after_root, c.after_root);
  }
}

// Takes the objects as they come, as a transaction would.
struct ListingSink final : korvane_repo::import::ObjectSink {
  // The object arrives by value and is moved into the list, so the sink owns it afterwards.
  void take(const ContentHash& hash, korvane_repo::object::Object object) override {
    taken.emplace_back(hash, std::move(object));
  }
  // The walk that follows hands over its objects from the first one again. Whatever was taken
  // before must be dropped, or those objects would appear twice.
  void restart() override {
    taken.clear();
    ++restarts;
  }
  std::vector<korvane_repo::store::HashedObject> taken;
  int restarts = 0;
};

// Objects go to the sink one by one, in the order collect_objects lists them,
// the Document last; a document the streamed walk leaves to the tree walk
// starts the sink over once.
TEST(PrepareImport, HandsEachObjectToASinkInPutOrder) {
  struct Case {
    std::string xml;
    int restarts;
  };
  // The first text has no DTD and is streamed to its end. The second declares an entity in a DTD,
  // so it is left to the tree walk and the sink is restarted once.
  const std::vector<Case> cases = {
      {"<!--c--><r><a>x</a><a>x</a>y<b><a>x</a><!--c--></b></r><!--after-->", 0},
      {"<!DOCTYPE r [<!ENTITY e '<a>x</a>'>]><?pi?><r>&e;<a>x</a></r>", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    auto all = collect_objects(c.xml);
    ASSERT_TRUE(all);
    ListingSink sink;
    auto sunk = korvane_repo::import::prepare_import_into(c.xml, sink);
    ASSERT_TRUE(sunk) << sunk.error().display();
    EXPECT_EQ(sink.restarts, c.restarts);
    // The sizes match the full list, so a sink receives repeated objects each time they occur,
    // unlike the merged list of prepare_import. The check is fatal because the loop below indexes
    // both lists by the same position.
    ASSERT_EQ(sink.taken.size(), all->size());
    for (std::size_t i = 0; i < all->size(); ++i) {
      EXPECT_EQ(sink.taken[i].first, (*all)[i].hash) << "object " << i;
      EXPECT_EQ(sink.taken[i].second, (*all)[i].object) << "object " << i;
    }
    EXPECT_EQ(sunk->document, all->back().hash);
  }
  ListingSink sink;
  // The b element is never closed. A failure is known only from the result, so a user of a sink
  // must check it before relying on what was taken.
  EXPECT_FALSE(korvane_repo::import::prepare_import_into("<r><a>x</a><b></r>", sink));
}

// The streamed walk (two parses, no whole tree) must give exactly the objects
// of the walk over the whole tree, or leave the document to it.
void expect_streamed_equals_tree(const std::string& xml) {
  // Cuts the text shown on failure, since some cases run to many thousands of characters.
  SCOPED_TRACE(xml.size() > 600 ? xml.substr(0, 600) + "..." : xml);
  auto streamed = collect_objects(xml);
  auto tree = korvane_repo::import::collect_objects_from_tree(xml);
  // Both walks must accept and refuse the same texts; where they refuse, the errors must be equal
  // too, so a caller cannot tell which walk ran.
  ASSERT_EQ(streamed.has_value(), tree.has_value());
  if (!tree) {
    EXPECT_EQ(streamed.error(), tree.error());
    return;
  }
  ASSERT_EQ(streamed->size(), tree->size());
  for (std::size_t i = 0; i < tree->size(); ++i) {
    EXPECT_EQ((*streamed)[i].hash, (*tree)[i].hash) << "object " << i;
    EXPECT_EQ((*streamed)[i].object, (*tree)[i].object) << "object " << i;
  }
}

TEST(CollectObjects, StreamedWalkGivesWhatTheTreeWalkGives) {
  // Text of this length may reach the handlers of a streaming parser in several pieces, and must
  // still give the same objects as the tree does.
  std::string long_text(70000, 'x');
  std::string many_attributes = "<r";
  for (int i = 0; i < 40; ++i) many_attributes += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
  many_attributes += " xml:id='i'><e xml:id='j'/></r>";
  std::string nested_deeply;
  // Nests exactly kMaxDepth elements, each beginning with a text, so that the two walks are
  // compared at the depth limit itself.
  for (std::size_t i = 0; i < korvane_xml::libxml::kMaxDepth; ++i) nested_deeply += "<a>t";
  for (std::size_t i = 0; i < korvane_xml::libxml::kMaxDepth; ++i) nested_deeply += "</a>";
  // Several cases rebind a prefix and then leave its scope. With p bound to urn:p on the root and
  // to urn:q on b, the element p:c inside b is in urn:q, while p:d after b is in urn:p again. A
  // streamed walk has no tree to look this up in, so it must restore bindings when an element
  // ends.
  const std::string cases[] = {
      "<a/>",
      "<?pi first?><!--c--><r>t<![CDATA[<c>]]>u&amp;v&#13;<e/>w<!--x--><?p d?>y</r><!--after--><?after?>",
      "<r xmlns:p='urn:1'><p:a xmlns:q='urn:2'><q:b p:x='1'/><c xmlns:p='urn:3'><p:d/></c></p:a></r>",
      "<x:r xmlns:x='urn:x' xmlns='urn:d'><x:a xmlns=''><b/><x:c><d/></x:c><e xmlns='urn:e'/></x:a></x:r>",
      "<r xmlns:u='urn:unused'><a xmlns:u='urn:unused'><b xmlns:u='urn:u2'/></a></r>",
      "<p:a xmlns:p='urn:p' p:at='1'><b xmlns:p='urn:q' p:at='2'><p:c p:at='3'/></b><p:d/></p:a>",
      "<r>" + long_text + "<e>" + long_text + "</e>" + long_text + "</r>",
      many_attributes,
      nested_deeply,
      // Left to the tree walk: a DTD, a refused namespace URI, failures.
      "<!DOCTYPE r [<!ENTITY e '<b>in</b>'>]><r>&e;&e;</r>",
      "<r xmlns:bad='relative'><bad:e/></r>",
      "<r xmlns:k='urn:korvane:repository'><k:e/></r>",
      "<r><unclosed></r>",
      "<r>&undeclared;</r>",
      "",
  };
  for (const std::string& xml : cases) expect_streamed_equals_tree(xml);
}

TEST(CollectObjects, StreamedWalkGivesWhatTheTreeWalkGivesOnRandomDocuments) {
  korvane_test::XmlGenerator generator(20261215);
  // Stops at the first document on which the walks differ, so the log shows one failing text and
  // not hundreds.
  for (int i = 0; i < 400 && !HasFailure(); ++i) expect_streamed_equals_tree(generator.document());
}

// The import fuzzer's corpus: odd encodings, entities, broken documents.
TEST(CollectObjects, StreamedWalkGivesWhatTheTreeWalkGivesOnTheFuzzCorpus) {
  // Counts the files so that an empty corpus directory fails the test instead of passing it
  // without a single comparison.
  int read = 0;
  // The path is built from the source directory, so the test does not depend on the directory it
  // is started from. The order of the files is unspecified, which does no harm because each is
  // compared on its own.
  for (const auto& entry : std::filesystem::directory_iterator(KORVANE_SOURCE_DIR "/tests/fuzz/corpus/xml_import")) {
    // Binary mode keeps the bytes as they are, with no translation of line ends; the corpus holds
    // odd encodings and broken input.
    std::ifstream in(entry.path(), std::ios::binary);
    expect_streamed_equals_tree(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    ++read;
  }
  EXPECT_GT(read, 0);
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
