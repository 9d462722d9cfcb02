/*
 * Checks XPath queries over a revision's documents, per document, merged into one result and
 * across refs, on an in-memory store and on an in-memory SQLite store. Fixture helpers run the
 * store coroutines to completion with block_on: they import XML, build trees, commit them or point
 * refs straight at stored objects, and then pass the same stores to the query functions. Refs and
 * objects written earlier in a test stay visible to its later queries, so the order of the steps
 * matters. The last test needs no store and feeds hand-made results to the merging function.
 */
#include "repo/query/query.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "repo/documents/import.hpp"
#include "repo/repo.hpp"
#include "repo/runtime/runtime.hpp"
#include "repo/store/memory/memory.hpp"
#include "repo/store/sqlite/sqlite.hpp"
#include "support/history.hpp"
#include "support/store_contract.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace {

using korvane_repo::error::Error;
using korvane_repo::error::Result;
using korvane_repo::object::Author;
using korvane_repo::runtime::block_on;
using korvane_repo::store::memory::MemoryStore;
using korvane_repo::store::sqlite::SqliteStore;
using korvane_test::h;
using korvane_test::StoreFactory;
using korvane_xml::hash::ContentHash;
namespace query = korvane_repo::query;
namespace ops = korvane_repo::repo::ops;

using query::DocumentQueryResult;
using query::QueryMode;
using query::QueryResult;
using Strings = std::vector<std::string>;
using Files = std::vector<std::pair<std::string, std::string>>;  // path, XML text

QueryResult count(std::uint64_t n) { return {QueryResult::Count{n}}; }
QueryResult texts(Strings values) { return {QueryResult::Text{std::move(values)}}; }
QueryResult fragments(Strings values) { return {QueryResult::Xml{std::move(values)}}; }

const Author kAuthor{"A U Thor", "author@example.org"};

// a.xml holds one item, b.xml two, c.xml declares the prefix p and holds one p:item.
const Files kFiles = {
    {"a.xml", "<root><item id='1'>one</item></root>"},
    {"b.xml", "<root><item id='2'>two</item><item id='3'>three</item></root>"},
    {"c.xml", "<root xmlns:p='urn:p'><p:item id='4'>four</p:item></root>"},
};

// GoogleTest builds a new fixture for every test and parameter, and the constructor calls the
// factory, so refs set in one test are not seen in another.
class RepositoryQuery : public testing::TestWithParam<StoreFactory> {
 protected:
  RepositoryQuery() : store_(GetParam().make()) {}

  query::QuerySource source() const { return {*store_.objects, *store_.refs, *store_.queries}; }

  // Returns a value, so it cannot use ASSERT: a failed import is recorded, the default hash is
  // returned and the calling test goes on.
  ContentHash import(const std::string& xml) {
    auto hash = block_on(korvane_repo::import::import_xml(*store_.objects, xml));
    EXPECT_TRUE(hash) << hash.error().display();
    return hash ? *hash : ContentHash{};
  }

  // Takes hashes as given, so a test can list an entry whose object is missing or is not a
  // document. The build is still expected to succeed.
  ContentHash tree_of(const korvane_repo::repo::PathEntries& entries) {
    auto tree = block_on(ops::build_tree(*store_.objects, entries));
    EXPECT_TRUE(tree) << tree.error().display();
    return tree ? *tree : ContentHash{};
  }

  // Imports the files first, so that the entries of this tree name stored documents.
  ContentHash tree_of(const Files& files) {
    korvane_repo::repo::PathEntries entries;
    for (const auto& [path, xml] : files) entries.emplace_back(path, import(xml));
    return tree_of(entries);
  }

  // Commits the files on `branch` and returns the commit.
  ContentHash commit(const std::string& branch, const Files& files, const std::string& message = "m") {
    // The argument tree_of(files) runs to its end, with its own block_on calls, before ops::commit
    // is called, so the tree is stored by then.
    auto id = block_on(ops::commit(*store_.objects, *store_.refs, branch, tree_of(files), kAuthor, message));
    EXPECT_TRUE(id) << id.error().display();
    return id ? *id : ContentHash{};
  }

  // The key is h(seed) whatever the object holds, which lets other objects and refs name it by its
  // seed, even before it is stored. The object counts as stored after the transaction's commit. A
  // failed ASSERT leaves this helper, not the calling test.
  void put(std::string_view seed, korvane_repo::object::Object object) {
    auto tx = block_on(store_.objects->transaction());
    ASSERT_TRUE(tx);
    ASSERT_TRUE(block_on((*tx)->put(h(seed), std::move(object))));
    ASSERT_TRUE(block_on((*tx)->commit()));
  }

  // Needs the full name, such as refs/heads/other, whereas commit() takes the bare branch name.
  // The target need not exist in the store.
  void set_ref(const std::string& name, ContentHash target) { ASSERT_TRUE(block_on(store_.refs->set_ref(name, target))); }

  // The order of the last two parameters is swapped against query_by_document, which takes the
  // namespaces before the files. The temporary source lives until block_on returns, so the
  // coroutine can use it throughout.
  Result<std::vector<DocumentQueryResult>> by_document(std::string revspec, std::string xpath,
                                                       QueryMode mode = QueryMode::Count, Strings files = {},
                                                       query::NamespaceBindings namespaces = {}) {
    return block_on(query::query_by_document(source(), std::move(revspec), std::move(xpath), mode,
                                             std::move(namespaces), std::move(files)));
  }

  Result<QueryResult> merged(std::string revspec, std::string xpath, QueryMode mode = QueryMode::Count) {
    return block_on(query::query(source(), std::move(revspec), std::move(xpath), mode, {}));
  }

  Result<std::vector<query::RefQueryResult>> across(std::string prefix, std::string xpath,
                                                    QueryMode mode = QueryMode::Count) {
    return block_on(query::query_refs(source(), std::move(prefix), std::move(xpath), mode, {}));
  }

  // Lets a test build its expectation in the store's own listing order instead of assuming one.
  std::vector<std::pair<std::string, ContentHash>> listed(const std::string& prefix) {
    auto refs = block_on(store_.refs->list_refs(prefix));
    EXPECT_TRUE(refs);
    return refs ? *refs : std::vector<std::pair<std::string, ContentHash>>{};
  }

  korvane_test::StoreUnderTest store_;
};

std::string display(const Error& error) { return error.display(); }

TEST_P(RepositoryQuery, FileFilterSelectsEntriesBySubstring) {
  commit("main", kFiles);
  struct Case {
    Strings files;
    std::vector<DocumentQueryResult> want;
  };
  // c.xml is in none of the results because its item is in the namespace urn:p, which //item does
  // not match. "A" finds nothing since case counts, the empty string is contained in every path,
  // and with {"zzz", "a.x"} one matching substring is enough.
  const std::vector<Case> cases = {
      {{}, {{"a.xml", count(1)}, {"b.xml", count(2)}}},
      {{"b.xml"}, {{"b.xml", count(2)}}},
      {{"a"}, {{"a.xml", count(1)}}},
      {{"A"}, {}},
      {{""}, {{"a.xml", count(1)}, {"b.xml", count(2)}}},
      {{"zzz", "a.x"}, {{"a.xml", count(1)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.files));
    auto got = by_document("main", "//item", QueryMode::Count, c.files);
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(*got, c.want);
  }
}

TEST_P(RepositoryQuery, ResultsFollowTheModeAndLeaveOutEmptyDocuments) {
  commit("main", kFiles);
  struct Case {
    const char* xpath;
    QueryMode mode;
    std::vector<DocumentQueryResult> by_document;
    QueryResult merged;
  };
  // An expression that finds nothing gives an empty list per document, but the merged result still
  // has the mode's own kind: count(0) or an empty fragment list. The @id query reaches c.xml too,
  // because * matches elements of any namespace. Fragments are serialized anew, so id='3' in the
  // source comes back with double quotes.
  const std::vector<Case> cases = {
      {"//item", QueryMode::Text, {{"a.xml", texts({"one"})}, {"b.xml", texts({"two", "three"})}},
       texts({"one", "two", "three"})},
      {"//item[@id='3']", QueryMode::Xml, {{"b.xml", fragments({"<item id=\"3\">three</item>"})}},
       fragments({"<item id=\"3\">three</item>"})},
      {"//*[@id]/@id/string()", QueryMode::Text,
       {{"a.xml", texts({"1"})}, {"b.xml", texts({"2", "3"})}, {"c.xml", texts({"4"})}},
       texts({"1", "2", "3", "4"})},
      {"//item", QueryMode::Count, {{"a.xml", count(1)}, {"b.xml", count(2)}}, count(3)},
      {"//nothing", QueryMode::Count, {}, count(0)},
      {"//nothing", QueryMode::Xml, {}, fragments({})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xpath);
    auto got = by_document("main", c.xpath, c.mode);
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(*got, c.by_document);
    auto all = merged("main", c.xpath, c.mode);
    ASSERT_TRUE(all) << all.error().display();
    EXPECT_EQ(*all, c.merged);
  }
}

TEST_P(RepositoryQuery, PrefixesAreBoundPerDocumentOrByTheCaller) {
  commit("main", kFiles);
  // Only c.xml declares p: the others are left out, not failed.
  auto declared = by_document("main", "//p:item", QueryMode::Count);
  ASSERT_TRUE(declared) << declared.error().display();
  // a.xml and b.xml do not know the prefix p, and that must not turn into an error for the whole
  // query.
  EXPECT_EQ(*declared, (std::vector<DocumentQueryResult>{{"c.xml", count(1)}}));
  // A caller binding reaches every document.
  auto bound = by_document("main", "//q:item", QueryMode::Count, {}, {{"q", "urn:p"}});
  ASSERT_TRUE(bound) << bound.error().display();
  // Names match by namespace URI, not by prefix: q bound to urn:p finds c.xml's p:item. In a.xml
  // and b.xml the expression is valid but finds nothing, so they are left out as well.
  EXPECT_EQ(*bound, (std::vector<DocumentQueryResult>{{"c.xml", count(1)}}));
  auto nowhere = merged("main", "//nowhere:item");
  ASSERT_TRUE(nowhere) << nowhere.error().display();
  // With the prefix bound nowhere, every document is passed over and the merged count is zero
  // rather than a failure.
  EXPECT_EQ(*nowhere, count(0));
}

TEST_P(RepositoryQuery, ExpressionErrorsFailTheWholeQuery) {
  commit("main", kFiles);
  // The ref exists but its target does not, so reading this revision would fail. The last check
  // below relies on that.
  set_ref("refs/heads/other", h("never stored"));
  struct Case {
    const char* xpath;
    const char* display_start;
  };
  const std::vector<Case> cases = {
      // Compiled once, before the revision is read: even a broken revision reports the expression.
      {"//item[", "XML error: XPath query error: XPath compile error: err:XPST0003:"},
      {"unknown-function(1)", "XML error: XPath query error: XPath compile error: err:XPST0017:"},
      // No document binds the prefix; the syntax error after it still counts.
      {"//nowhere:item[", "XML error: XPath query error: XPath compile error: err:XPST0003:"},
      // a.xml has one item: 1 idiv 0 there; b.xml alone would succeed.
      {"1 idiv (count(//item) - 1)", "XML error: XPath query error: XPath execution error: err:FOAR0001:"},
  };
  // In the idiv case a.xml gives 1 idiv 0, b.xml 1 idiv 1 and c.xml, with no plain item, 1 idiv
  // -1. One failing document is enough to fail the query.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xpath);
    auto got = by_document("main", c.xpath);
    ASSERT_FALSE(got);
    // Compares the start alone, up to the error code, so the wording that follows may vary.
    EXPECT_TRUE(display(got.error()).starts_with(c.display_start)) << display(got.error());
    auto all = merged("main", c.xpath);
    ASSERT_FALSE(all);
    // The merged and the across-refs queries must return the very same error as the per-document
    // one, not a wrapped form of it.
    EXPECT_EQ(all.error(), got.error());
    // The full branch name as prefix keeps refs/heads/other, with its missing target, out of this
    // query.
    auto refs = across("refs/heads/main", c.xpath);
    ASSERT_FALSE(refs);
    EXPECT_EQ(refs.error(), got.error());
  }
  // If the revision were read first, this would report the missing object instead of the syntax
  // error.
  auto broken = by_document("other", "//item[");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(display(broken.error()).starts_with("XML error: XPath query error: XPath compile error:"));
}

TEST_P(RepositoryQuery, RevisionAndTreeFailures) {
  // A valid document beside each bad entry shows that one good result does not hide the failure.
  const ContentHash good = import("<root><item/></root>");
  put("commit of missing tree", korvane_test::commit("missing tree"));
  // Names h("document") as its tree, and a Document is stored under that key, so the lookup
  // succeeds but the kind is wrong.
  put("commit of document", korvane_test::commit("document"));
  put("document", korvane_test::document("root"));
  put("element", korvane_test::element("x"));
  set_ref("refs/heads/no-tree", h("commit of missing tree"));
  set_ref("refs/heads/doc-tree", h("commit of document"));
  set_ref("refs/heads/element", h("element"));
  // These two refs point straight at a tree, with no commit between, which a revspec may also
  // resolve to.
  set_ref("refs/heads/filtered", tree_of({{"a.xml", good}, {"broken.xml", h("never stored")}}));
  set_ref("refs/heads/not-a-document", tree_of({{"a.xml", good}, {"c.xml", h("element")}}));
  struct Case {
    const char* revspec;
    Strings files;
    Error want;
  };
  // A bare name that matches no ref and a full ref name that is missing give different errors. The
  // filter {"broken"} selects just the missing entry, so the failure does not depend on a.xml
  // being read.
  const std::vector<Case> cases = {
      {"nope", {}, Error::ref("cannot resolve revspec: nope")},
      {"refs/heads/gone", {}, Error::ref("ref not found: refs/heads/gone")},
      {"no-tree", {}, Error::not_found(h("missing tree"))},
      {"doc-tree", {}, Error::invalid_object("expected Tree object")},
      {"element", {}, Error::invalid_object("revspec resolved to a non-versioning object")},
      {"filtered", {}, Error::not_found(h("never stored"))},
      {"filtered", {"broken"}, Error::not_found(h("never stored"))},
      {"not-a-document", {}, Error::invalid_object("expected Document object")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.revspec);
    auto got = by_document(c.revspec, "//item", QueryMode::Count, c.files);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.want) << got.error().display();
  }
  // A filtered-out entry is never read.
  auto filtered = by_document("filtered", "//item", QueryMode::Count, {"a.xml"});
  ASSERT_TRUE(filtered) << filtered.error().display();
  EXPECT_EQ(*filtered, (std::vector<DocumentQueryResult>{{"a.xml", count(1)}}));
}

TEST_P(RepositoryQuery, AcrossRefsEachTreeOnce) {
  // The two commits differ in branch and message but hold the same files, so they have different
  // hashes and one shared tree.
  const ContentHash main = commit("main", {kFiles[0], kFiles[1]}, "first");
  const ContentHash same_tree = commit("same-tree", {kFiles[0], kFiles[1]}, "another commit, same tree");
  const ContentHash other = commit("other", {kFiles[2]});
  const ContentHash empty_tree = tree_of(korvane_repo::repo::PathEntries{});
  set_ref("refs/heads/empty", empty_tree);
  ASSERT_TRUE(block_on(ops::create_tag(*store_.objects, *store_.refs, "v1", other, kAuthor, "release")));
  // Without this the shared-tree case would prove nothing, as equal targets could be merged by
  // commit hash alone.
  ASSERT_NE(main, same_tree);

  auto got = across("refs/", "//item");
  ASSERT_TRUE(got) << got.error().display();
  // The store's listing order decides which of two refs sharing a tree is reported.
  std::vector<query::RefQueryResult> want;
  // These flags mark a tree as already expected; std::exchange returns the old value, so the first
  // ref listed is kept and the second skipped.
  bool shared_tree_seen = false;
  bool tagged_tree_seen = false;
  // Importing the same text again yields the hash it got in the commit, which gives the expected
  // document hash without walking the tree.
  const ContentHash a_doc = import(kFiles[0].second);
  const ContentHash c_doc = import(kFiles[2].second);
  for (const auto& [name, target] : listed("refs/")) {
    if (target == main || target == same_tree) {
      if (std::exchange(shared_tree_seen, true)) continue;
      // The third field is expected to be the document of the tree's first file, here a.xml, while
      // the count covers both files: 1 + 2 = 3.
      want.push_back({name, target, a_doc, count(3)});
    } else if (target == empty_tree) {
      // With no document to name, the tree's own hash stands in that field. The ref is still
      // reported with a zero count, unlike an empty document in the per-document query.
      want.push_back({name, target, empty_tree, count(0)});
    } else {
      // What remains is the branch other and the tag v1, which lead to the same tree through a
      // commit and through a tag object.
      if (std::exchange(tagged_tree_seen, true)) continue;
      want.push_back({name, target, c_doc, count(0)});  // c.xml's item is p:item
    }
  }
  EXPECT_EQ(*got, want);
  // Five refs lead to three trees: main with same-tree, other with v1, and empty.
  EXPECT_EQ(got->size(), 3u);

  auto tag = across("refs/tags/", "//*:item", QueryMode::Text);
  ASSERT_TRUE(tag) << tag.error().display();
  // The tags prefix leaves the branch other out of the listing, so the tag itself is reported for
  // the shared tree.
  ASSERT_EQ(tag->size(), 1u);
  EXPECT_EQ((*tag)[0].ref_name, "refs/tags/v1");
  EXPECT_NE((*tag)[0].target, other);  // the tag object, not the commit it names
  EXPECT_EQ((*tag)[0].result, texts({"four"}));

  auto none = across("refs/nothing/", "//item");
  ASSERT_TRUE(none) << none.error().display();
  // A prefix that matches no ref is a success with an empty list, not an error.
  EXPECT_TRUE(none->empty());

  // Stays last, since the bad ref remains in the store and would fail the wider queries above. One
  // such ref fails the whole call, although the other branches can be read.
  put("element", korvane_test::element("x"));
  set_ref("refs/heads/zz-element", h("element"));
  auto failed = across("refs/heads/", "//item");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), Error::invalid_object("revspec resolved to a non-versioning object"));
}

// A ref store whose listing fails.
class FailingListing : public korvane_test::ForwardingRefStore {
 public:
  using ForwardingRefStore::ForwardingRefStore;
  // Overrides the listing alone; the other calls go to the wrapped store.
  Async<Refs> list_refs(std::string) const override { co_return std::unexpected(Error::storage("listing failed")); }
};

TEST_P(RepositoryQuery, ListingFailureIsReturnedUnchanged) {
  commit("main", kFiles);
  FailingListing refs(*store_.refs);
  // The expression is valid and the objects are readable, so the error can come from nowhere but
  // the listing.
  auto got = block_on(query::query_refs({*store_.objects, refs, *store_.queries}, "", "//item", QueryMode::Count, {}));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), Error::storage("listing failed"));
}

INSTANTIATE_TEST_SUITE_P(
    Stores, RepositoryQuery,
    testing::Values(StoreFactory{"memory", [] { return korvane_test::store_under_test(std::make_shared<MemoryStore>()); }},
                    StoreFactory{"sqlite", [] {
                                   // Opens a new in-memory database at each call of the factory,
                                   // so tests share no data.
                                   return korvane_test::store_under_test(
                                       std::make_shared<SqliteStore>(SqliteStore::open_in_memory().value()));
                                 }}),
    korvane_test::store_name);

TEST(AggregateResults, MergesInOrderByMode) {
  using Results = std::vector<DocumentQueryResult>;
  // Mixes all three kinds of result, which shows that the mode picks the entries of its own kind
  // and passes over the others.
  const Results mixed = {{"a", count(2)}, {"b", texts({"x", "y"})}, {"c", fragments({"<f/>"})},
                         {"d", count(5)}, {"e", texts({"z"})}};
  struct Case {
    QueryMode mode;
    Results results;
    QueryResult want;
  };
  // For mixed, Count adds 2 + 5 = 7, Text joins b's and e's strings in input order, and Xml takes
  // c's fragment. The last case shows that a count is not turned into text: Text mode gives an
  // empty list.
  const std::vector<Case> cases = {
      {QueryMode::Count, {}, count(0)},
      {QueryMode::Text, {}, texts({})},
      {QueryMode::Xml, {}, fragments({})},
      {QueryMode::Count, mixed, count(7)},
      {QueryMode::Text, mixed, texts({"x", "y", "z"})},
      {QueryMode::Xml, mixed, fragments({"<f/>"})},
      {QueryMode::Text, {{"a", count(4)}}, texts({})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(static_cast<int>(c.mode)));
    EXPECT_EQ(query::aggregate_results(c.mode, c.results), c.want);
  }
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
