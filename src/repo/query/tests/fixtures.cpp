/*
 * Puts test data into a store and runs and unpacks queries for the other tests. Documents are
 * imported first, then wrapped in a tree, a commit and a branch ref, each step using the hash from
 * the one before. Queries go through a QuerySource built from the store, and the result helpers
 * take out the one alternative that the query mode should have produced. Failures end the test by
 * way of fail or unwrap, so callers handle no errors. State lives only in the store passed in.
 */
#include <fmt/format.h>

#include "repo/documents/import.hpp"
#include "repo/model/hash.hpp"
#include "repo/query/tests/steps.hpp"
#include "repo/store/refs.hpp"
#include "xml/c14n.hpp"

namespace korvane_repo::query::tests {

namespace {

constexpr std::string_view kAuthorEmail = "test@example.com";

std::vector<object::TreeEntry> one_entry(std::string path, ContentHash document) {
  std::vector<object::TreeEntry> out;
  out.push_back({std::move(path), document});
  return out;
}

std::vector<object::TreeEntry> two_entries(ContentHash a, ContentHash b) {
  std::vector<object::TreeEntry> out;
  out.push_back({"a.xml", a});
  out.push_back({"b.xml", b});
  return out;
}

}  // namespace

// The URI must equal the one FIXTURE declares, or each app: query would miss its elements.
NamespaceBindings test_namespaces() { return binding("app", "urn:test:app"); }

object::Author author() { return {"Test", std::string(kAuthorEmail)}; }

NamespaceBindings binding(std::string prefix, std::string uri) {
  NamespaceBindings out;
  out.emplace_back(std::move(prefix), std::move(uri));
  return out;
}

// The query store is optional, so it is checked before being dereferenced; fail throws and does
// not return.
QuerySource source_of(const TestStore& store) {
  if (!store.queries) fail(std::string(texts::kNoQueryStore));
  return QuerySource(*store.objects, *store.refs, *store.queries);
}

awaitable<QueryResult> query_document(const TestStore& store, ContentHash document, std::string expression,
                                      QueryMode mode, NamespaceBindings bindings) {
  // Kept as a named local so that it lives in the coroutine frame until the awaited query has
  // finished.
  const QuerySource source = source_of(store);
  co_return unwrap(co_await source.queries.query_document(document, std::move(expression), mode, std::move(bindings)));
}

// get_if gives null when the result holds another alternative, so a result of the wrong mode fails
// with `message` instead of being read as a count.
std::uint64_t count_of(const QueryResult& result, std::string_view message) {
  const auto* count = std::get_if<QueryResult::Count>(&result.value);
  if (!count) fail(std::string(message));
  return count->count;
}

std::vector<std::string> texts_of(const QueryResult& result, std::string_view message) {
  const auto* text = std::get_if<QueryResult::Text>(&result.value);
  if (!text) fail(std::string(message));
  return text->texts;
}

// Both sides are canonicalized, which removes differences in attribute order, quoting and empty
// tags. White space in text and the choice of prefixes still count. Either side failing to parse
// is reported with its text and the parser's error.
void check_canonical(const std::string& actual, std::string_view expected, std::string_view message) {
  using korvane_xml::c14n::C14nMode;
  const auto canonical = korvane_xml::c14n::canonicalize(actual, C14nMode::Inclusive);
  if (!canonical) fail(fmt::format(fmt::runtime(texts::kNotWellFormed), actual, canonical.error().display()));
  const auto wanted = korvane_xml::c14n::canonicalize(expected, C14nMode::Inclusive);
  if (!wanted) fail(fmt::format(fmt::runtime(texts::kNotWellFormed), expected, wanted.error().display()));
  check_eq(*canonical, *wanted, message);
}

std::vector<std::string> fragments_of(const QueryResult& result, std::string_view message) {
  const auto* xml = std::get_if<QueryResult::Xml>(&result.value);
  if (!xml) fail(std::string(message));
  return xml->fragments;
}

// Writes tree, commit and ref in that order, so nothing stored names an object that is not there
// yet. Empty `parents` make a root commit.
awaitable<ContentHash> commit_tree(const TestStore& store, std::vector<object::TreeEntry> entries,
                                   std::vector<ContentHash> parents, std::string message, std::string branch) {
  const auto tree = object::TreeObject::new_(std::move(entries));
  const ContentHash tree_id = unwrap(hash::hash_exclusive(tree.to_xml()));
  co_await commit_all(*store.objects, pairs(HashedObject(tree_id, tree)));

  // The timestamp is the current time, so the commit hash changes between runs; tests must use the
  // returned hash and not a fixed one.
  const object::CommitObject commit{.tree = tree_id,
                                    .parents = std::move(parents),
                                    .author = author(),
                                    .timestamp = timestamp::now(),
                                    .message = std::move(message)};
  const ContentHash commit_id = unwrap(hash::hash_exclusive(commit.to_xml()));
  co_await commit_all(*store.objects, pairs(HashedObject(commit_id, commit)));

  unwrap(co_await store.refs->set_ref(refs::branch_ref(branch), commit_id));
  co_return commit_id;
}

awaitable<ContentHash> QueryTester::import_test_doc() const {
  co_return unwrap(co_await import::import_xml(*store.objects, std::string(FIXTURE)));
}

awaitable<std::pair<ContentHash, ContentHash>> QueryTester::commit_test_doc(std::string branch, std::string xml,
                                                                            std::vector<ContentHash> parents) const {
  const ContentHash document = unwrap(co_await import::import_xml(*store.objects, std::move(xml)));
  // Built while `branch` is still intact; the call below passes a copy of it.
  std::string message = fmt::format("commit on {}", branch);
  const ContentHash commit =
      co_await commit_tree(store, one_entry("doc.xml", document), std::move(parents), std::move(message), branch);
  co_return std::pair(commit, document);
}

// The two documents hold 2 and 1 ns:item elements, so a query over the whole tree can find 3.
awaitable<void> QueryTester::commit_multi_doc_tree(std::string branch) const {
  const ContentHash a = unwrap(co_await import::import_xml(*store.objects, std::string(kMultiDocA)));
  const ContentHash b = unwrap(co_await import::import_xml(*store.objects, std::string(kMultiDocB)));
  std::string message = fmt::format("multi-doc {}", branch);
  // `branch` may be moved here only because the message was formatted from it beforehand.
  co_await commit_tree(store, two_entries(a, b), {}, std::move(message), std::move(branch));
}

}  // namespace korvane_repo::query::tests
