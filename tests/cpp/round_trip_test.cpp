// Import then export: the text that comes back is the document that went in,
// comments and namespace declarations as written, also when other documents
// share the store.
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "repo/documents/export.hpp"
#include "repo/documents/import.hpp"
#include "repo/model/hash.hpp"
#include "repo/runtime/runtime.hpp"
#include "repo/store/memory/memory.hpp"
#include "support/volume.hpp"
#include "support/xml_generator.hpp"
#include "xml/c14n.hpp"
#include "xml/libxml.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace {

using korvane_repo::import::collect_objects;
using korvane_repo::import::import_xml;
using korvane_repo::runtime::block_on;
using korvane_repo::store::memory::MemoryStore;
using korvane_xml::c14n::C14nMode;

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

// The canonical form with comments in which every declaration counts: the
// exclusive form with every declared prefix in the InclusiveNamespaces list.
std::string canonical_as_written(const std::string& xml) {
  auto doc = korvane_xml::libxml::parse_document(xml);
  EXPECT_TRUE(doc) << xml;
  if (!doc) return {};
  std::vector<std::string> prefixes;
  std::vector<const xmlNode*> stack = {xmlDocGetRootElement(doc->get())};
  while (!stack.empty()) {
    const xmlNode* node = stack.back();
    stack.pop_back();
    for (const xmlNs* ns = node->nsDef; ns != nullptr; ns = ns->next)
      prefixes.emplace_back(korvane_xml::libxml::view(ns->prefix));
    for (const xmlNode* child = node->children; child != nullptr; child = child->next)
      if (child->type == XML_ELEMENT_NODE) stack.push_back(child);
  }
  auto canonical = korvane_xml::c14n::canonicalize_document(doc->get(), C14nMode::ExclusiveWithComments, prefixes);
  EXPECT_TRUE(canonical) << xml;
  return canonical ? *canonical : std::string();
}

// Two documents imported into one store each export back to their own
// canonical form, comments and declarations as written.
void expect_exact_round_trips(const std::string& a, const std::string& b) {
  MemoryStore store;
  auto first = block_on(import_xml(store, a));
  auto second = block_on(import_xml(store, b));
  ASSERT_TRUE(first && second) << a << "\n" << b;
  for (const auto& [xml, document] : {std::pair{a, *first}, std::pair{b, *second}}) {
    auto exported = block_on(korvane_repo::export_::export_xml(store, document));
    ASSERT_TRUE(exported) << exported.error().display();
    EXPECT_EQ(canonical_as_written(*exported), canonical_as_written(xml)) << "exported from\n" << xml << "\nand\n" << (xml == a ? b : a);
  }
}

TEST(RoundTrip, RoundTripsAreExactBesideAnotherDocument) {
  expect_exact_round_trips("<doc><note>x<!-- keep me --></note></doc>", "<note>x</note>");
  expect_exact_round_trips("<xs:r xmlns:xs='urn:xs' xmlns:f='urn:one'><xs:e type='f:order'/></xs:r>",
                           "<xs:r xmlns:xs='urn:xs' xmlns:f='urn:two'><xs:e type='f:order'/></xs:r>");
  expect_exact_round_trips("<xs:r xmlns:xs='urn:xs' xmlns='urn:t'><xs:e type='order'/></xs:r>",
                           "<xs:r xmlns:xs='urn:xs'><xs:e type='order'/></xs:r>");
  korvane_test::XmlGenerator generator(99, {.undeclare_default_on_prefixed = false});
  for (int i = 0; i < 200 && !HasFailure(); ++i) {
    const std::string a = generator.document();
    expect_exact_round_trips(a, generator.document());
  }
}

// Real-looking files: a schema and a WADL whose content names types through
// prefixes and the default namespace, a stylesheet with a prologue, comments
// before and inside elements.
TEST(RoundTrip, FixtureFilesRoundTripExactly) {
  const std::string dir = std::string(KORVANE_SOURCE_DIR) + "/tests/fixtures/roundtrip/";
  const std::string files[] = {"order.xsd", "service.wadl", "report.xsl", "notes.xml"};
  for (std::size_t i = 0; i < std::size(files); ++i) {
    SCOPED_TRACE(files[i]);
    expect_exact_round_trips(read_file(dir + files[i]), read_file(dir + files[(i + 1) % std::size(files)]));
  }
}

TEST(RoundTrip, ExportedTextImportsToTheSameDocument) {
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

// xmlns="" on an element with a prefixed name moves to the elements it
// concerns: the names keep their namespaces, the document its hash.
TEST(RoundTrip, UndeclaredDefaultMovesToTheElementsItConcerns) {
  MemoryStore store;
  auto document = block_on(import_xml(store, "<d xmlns='urn:d'><x:r xmlns:x='urn:x' xmlns=''><c/><x:s/></x:r></d>"));
  ASSERT_TRUE(document) << document.error().display();
  auto exported = block_on(korvane_repo::export_::export_xml(store, *document));
  ASSERT_TRUE(exported);
  EXPECT_EQ(*exported, "<?xml version=\"1.0\"?>\n<d xmlns=\"urn:d\"><x:r xmlns:x=\"urn:x\"><c xmlns=\"\"/><x:s/></x:r></d>\n");
  auto again = collect_objects(*exported);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->back().hash, *document);
}

// Every element reachable from `document` hashes, from its stored object and
// those below it alone, to the hash it is stored under.
void expect_stored_elements_match_their_hashes(const MemoryStore& store, const korvane_xml::hash::ContentHash& document) {
  auto stream = store.subtree(document);
  auto objects = block_on(korvane_repo::export_::try_collect_stream(*stream));
  ASSERT_TRUE(objects) << objects.error().display();
  for (const auto& [hash, object] : *objects) {
    const auto* element = object.as<korvane_repo::object::ElementObject>();
    if (element == nullptr) continue;
    auto text = korvane_repo::export_::build_xml_from_objects(*objects, hash);
    ASSERT_TRUE(text) << text.error().display();
    auto hashes = korvane_repo::hash::hash_element_xml(*text);
    ASSERT_TRUE(hashes) << hashes.error().display();
    EXPECT_EQ(hashes->exclusive, hash) << "element " << element->local_name << " written as " << *text;
    EXPECT_EQ(hashes->inclusive, element->inclusive_hash) << *text;
  }
}

// Documents imported one after another into one store: after each import,
// every earlier document still exports to what was imported, and every
// stored element's identity follows from its stored object.
void expect_documents_stay_whole(const std::vector<std::string>& documents) {
  MemoryStore store;
  std::vector<std::pair<std::string, korvane_xml::hash::ContentHash>> imported;
  for (const auto& xml : documents) {
    auto document = block_on(import_xml(store, xml));
    ASSERT_TRUE(document) << xml << ": " << document.error().display();
    imported.emplace_back(xml, *document);
    for (const auto& [earlier, hash] : imported) {
      SCOPED_TRACE("after importing\n" + xml + "\nthe document\n" + earlier);
      auto exported = block_on(korvane_repo::export_::export_xml(store, hash));
      ASSERT_TRUE(exported) << exported.error().display();
      EXPECT_EQ(canonical_as_written(*exported), canonical_as_written(earlier));
      expect_stored_elements_match_their_hashes(store, hash);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// A declaration that repeats a binding in scope is carried by no element, so
// an element between the two declarations names one object whichever
// document was imported last, and the element that stands alone with the
// declaration keeps it.
TEST(RoundTrip, RedeclaredBindingsStayWithTheirElement) {
  const std::string in_scope = "<e6 xmlns:a='urn:w3'><e7><e8 xmlns:a='urn:w3' t='a:x'/></e7></e6>";
  const std::string alone = "<e7><e8 xmlns:a='urn:w3' t='a:x'/></e7>";
  const std::string in_default = "<d xmlns='urn:d'><e7><x:e8 xmlns:x='urn:x' xmlns='urn:d'/></e7></d>";
  expect_documents_stay_whole({alone, in_scope});
  expect_documents_stay_whole({in_scope, alone});
  expect_documents_stay_whole({in_default, "<e7 xmlns='urn:d'><x:e8 xmlns:x='urn:x' xmlns='urn:d'/></e7>"});
}

// The same over generated documents with redeclarations, prefixed and
// default, at random depths.
TEST(RoundTrip, StoredElementsFollowFromTheirObjectsAcrossImports) {
  korvane_test::XmlGenerator generator(31, {.undeclare_default_on_prefixed = false});
  const int rounds = korvane::testing::volume(40, 10);
  for (int round = 0; round < rounds && !HasFailure(); ++round) {
    std::vector<std::string> documents;
    for (int i = 0; i < 6; ++i) documents.push_back(generator.document());
    expect_documents_stay_whole(documents);
  }
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
