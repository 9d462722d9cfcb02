#include "repo/import.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "repo/export.hpp"
#include "repo/hash.hpp"
#include "repo/runtime.hpp"
#include "repo/store/memory/memory.hpp"
#include "support/faulty_store.hpp"
#include "support/xml_generator.hpp"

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

ContentHash parse_hash(std::string_view text) { return *ContentHash::from_str(text); }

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
  auto objects = collect_objects(xml);
  EXPECT_TRUE(objects) << objects.error().display();
  for (const auto& o : *objects)
    if (const auto* e = o.object.as<ElementObject>(); e && e->local_name == name) return *e;
  ADD_FAILURE() << "no element " << name;
  return {};
}

TEST(Import, EmptyElementGivesTheGoldenHashesAndTwoPuts) {
  MemoryStore memory;
  FaultyStore store(memory, {});
  auto document = block_on(import_xml(store, "<a/>"));
  ASSERT_TRUE(document) << document.error().display();
  const auto element = parse_hash("sha256:a812a69ba6858a54cefdb2fc3882e7ceb7d66aa1ed792562082872dd6ed4f921");
  EXPECT_EQ(*document, parse_hash("sha256:71cefb875aadf99061c53bdb3b7c4c48f421bd80ab86459381739b44011aafb9"));
  EXPECT_EQ(store.puts(), (std::vector<ContentHash>{element, *document}));
  EXPECT_EQ(store.commits(), 1);

  auto stored = block_on(memory.get(element));
  ASSERT_TRUE(stored && *stored);
  const auto* a = (*stored)->as<ElementObject>();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->local_name, "a");
  EXPECT_EQ(a->inclusive_hash, element);
  EXPECT_TRUE(a->children.empty());
  EXPECT_EQ(*block_on(memory.get(*document)), korvane_repo::object::Object(korvane_repo::object::DocumentObject{element, {}}));
}

TEST(Import, PutOrderIsPrologueThenPostOrderThenDocument) {
  using K = ObjectKind;
  EXPECT_EQ(kinds("<!--c--><?pi x?><r><a>t</a><b/></r><!--after--><?after?>"),
            (std::vector<K>{K::Comment, K::PI, K::Text, K::Element, K::Element, K::Element, K::Document}));
  auto objects = collect_objects("<!--c--><?pi x?><r/>");
  ASSERT_TRUE(objects);
  const auto* doc = objects->back().object.as<korvane_repo::object::DocumentObject>();
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->prologue, (std::vector<ContentHash>{(*objects)[0].hash, (*objects)[1].hash}));
  EXPECT_EQ(doc->root, (*objects)[2].hash);
}

TEST(Import, EquivalentTextsGiveOneDocumentHash) {
  const std::pair<const char*, const char*> cases[] = {
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r/>", "<r/>"},
      {"<!--c-->\n\n<?p d?>\n<r/>", "<!--c--><?p d?><r/>"},
      {"<r b='2' a=\"1\"/>", "<r a='1' b='2'></r>"},
      {"<r><![CDATA[<&>]]></r>", "<r>&lt;&amp;&gt;</r>"},
      {"<r xmlns:unused='urn:u'><c/></r>", "<r><c/></r>"},
      {"<r><!--inside--><c/></r>", "<r><c/></r>"},
      {"<?xml version='1.0' encoding='ISO-8859-1'?><r>\xe9</r>", "<r>\xc3\xa9</r>"},
  };
  for (const auto& [a, b] : cases) {
    auto first = collect_objects(a);
    auto second = collect_objects(b);
    ASSERT_TRUE(first && second) << a;
    EXPECT_EQ(first->back().hash, second->back().hash) << a << " vs " << b;
  }
}

TEST(Import, RepeatedContentRepeatsItsHash) {
  const auto r = element_named("<r>\n  <c/>\n  <c/>\n  </r>", "r");
  ASSERT_EQ(r.children.size(), 5u);
  EXPECT_EQ(r.children[0], r.children[2]);  // equal whitespace runs
  EXPECT_EQ(r.children[0], r.children[4]);
  EXPECT_EQ(r.children[1], r.children[3]);  // equal sibling elements
  EXPECT_EQ(kinds("<r>\n  <c/>\n  <c/>\n  </r>").size(), 7u);  // every occurrence is put

  // A text and a comment of equal content keep distinct identities.
  const auto note = element_named("<a>note<!--note--></a>", "a");
  ASSERT_EQ(note.children.size(), 2u);
  EXPECT_NE(note.children[0], note.children[1]);
}

struct NameCase {
  const char* xml;
  const char* element;
  std::optional<std::string> uri;
  std::optional<std::string> prefix;
  std::vector<std::pair<std::string, std::string>> extra;
};

TEST(Import, RecordsNamesAsWritten) {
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
  ASSERT_EQ(e.attributes.size(), 3u);
  EXPECT_EQ(e.attributes[0], (korvane_repo::object::Attribute{"z", std::nullopt, std::nullopt, "1"}));
  EXPECT_EQ(e.attributes[1], (korvane_repo::object::Attribute{"y", "urn:p", "p", "2"}));
  EXPECT_EQ(e.attributes[2],
            (korvane_repo::object::Attribute{"lang", "http://www.w3.org/XML/1998/namespace", "xml", "en"}));
}

TEST(Import, BadInputFailsAndWritesNothing) {
  struct Case {
    const char* label;
    std::string xml;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"not XML", "this is not xml", ErrorKind::XmlParse},
      {"empty", "", ErrorKind::XmlParse},
      {"no root element", "<!-- only a comment -->", ErrorKind::XmlParse},
      {"unclosed", "<a><b></a>", ErrorKind::XmlParse},
      {"invalid UTF-8", "<a>\xff\xfe</a>", ErrorKind::XmlParse},
      {"undefined entity", "<a>&nope;</a>", ErrorKind::XmlParse},
      {"external DTD", "<!DOCTYPE a SYSTEM 'http://127.0.0.1:9/a.dtd'><a>&x;</a>", ErrorKind::XmlParse},
      {"relative namespace URI", "<a xmlns='relative/uri'><b/></a>", ErrorKind::Xml},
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
    EXPECT_TRUE(store.puts().empty());
    EXPECT_EQ(store.commits(), 0);
  }
}

TEST(Import, ExternalEntitiesAreNeverRead) {
  auto objects = collect_objects("<!DOCTYPE a [<!ENTITY x SYSTEM 'file:///etc/hostname'>]><a>&x;</a>");
  ASSERT_TRUE(objects) << objects.error().display();
  for (const auto& o : *objects) EXPECT_NE(o.object.kind(), ObjectKind::Text);
}

TEST(Import, FailedPutLeavesNothingVisible) {
  MemoryStore memory;
  FaultyStore store(memory, Faults{.fail_put_at = 3});
  auto result = block_on(import_xml(store, "<r><a>x</a><b/></r>"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "storage error: injected put failure");
  EXPECT_EQ(store.puts().size(), 3u);  // no put after the failed one
  EXPECT_EQ(store.commits(), 0);
  for (const auto& hash : store.puts()) EXPECT_FALSE(*block_on(memory.contains(hash)));

  FaultyStore failing_commit(memory, Faults{.fail_commit = true});
  auto committed = block_on(import_xml(failing_commit, "<r/>"));
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().display(), "storage error: injected commit failure");
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Importing what export wrote gives the same document identity.
void expect_round_trip(const std::string& xml) {
  SCOPED_TRACE(xml);
  MemoryStore store;
  auto first = block_on(import_xml(store, xml));
  ASSERT_TRUE(first) << first.error().display();
  auto exported = block_on(korvane_repo::export_::export_xml(store, *first));
  ASSERT_TRUE(exported) << exported.error().display();
  auto second = block_on(import_xml(store, *exported));
  ASSERT_TRUE(second) << second.error().display() << "\n" << *exported;
  EXPECT_EQ(*second, *first) << *exported;
  auto again = block_on(korvane_repo::export_::export_xml(store, *second));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *exported);
}

TEST(Import, ExportedTextImportsToTheSameDocument) {
  const std::string cases[] = {
      read_file(std::string(KORVANE_SOURCE_DIR) + "/examples/sample.xml"),
      "<a xmlns:p='urn:u' xmlns:q='urn:u'><q:b/><p:b q:x='1'/></a>",
      "<a xmlns='urn:u' xmlns:p='urn:u'><p:b/><b/></a>",
      "<q:a xmlns:p='urn:u' xmlns:q='urn:u'/>",
      "<a xmlns='urn:d'><b xmlns=''><c/></b></a>",
      "<a x='&#9;&#10;&#13;' xml:lang='en'>&#13;\n]]&gt;<?p  d ?><?e?><!-- c --></a>",
  };
  for (const auto& xml : cases) expect_round_trip(xml);
  korvane_test::XmlGenerator generator(7);
  for (int i = 0; i < 200 && !HasFailure(); ++i) expect_round_trip(generator.document());
}

}  // namespace
