// Queries over the documents of a committed tree: merged across the tree,
// scoped to one document, and per document with file filters.
#include <fmt/format.h>

#include <algorithm>

#include "repo/documents/import.hpp"
#include "repo/model/debug.hpp"
#include "repo/query/tests/steps.hpp"

namespace korvane_repo::query::tests {

namespace {

// Commits "<root><item>alpha</item></root>" as a.xml and a two-item document
// as b.xml on the branch `name`, with `name` as the message; b.xml's document hash.
awaitable<ContentHash> commit_two_files(const TestStore& store, std::string name) {
  // Both documents are imported before the tree is built, because the tree entries refer to them
  // by hash.
  const ContentHash a = unwrap(co_await import::import_xml(*store.objects, "<root><item>alpha</item></root>"));
  const ContentHash b =
      unwrap(co_await import::import_xml(*store.objects, "<root><item>beta</item><item>gamma</item></root>"));
  std::vector<object::TreeEntry> entries;
  entries.push_back({"a.xml", a});
  entries.push_back({"b.xml", b});
  // The name serves as both message and branch, so neither argument may be moved from. The empty
  // list makes this a commit without parents.
  co_await commit_tree(store, std::move(entries), {}, name, name);
  co_return b;
}

// Commits the multi-document tree on `branch` and queries it per document
// with the ns binding (or none) and the filter.
awaitable<std::vector<DocumentQueryResult>> by_document(const QueryTester& tester, std::string branch,
                                                        std::string expression, QueryMode mode,
                                                        NamespaceBindings bindings, std::vector<std::string> files) {
  // Must run before the query, and takes a copy of the branch name, which is moved away on the
  // next line.
  co_await tester.commit_multi_doc_tree(branch);
  co_return unwrap(co_await query_by_document(source_of(tester.store), std::move(branch), std::move(expression), mode,
                                              std::move(bindings), std::move(files)));
}

// Binds the prefix that the //ns:item expressions use; without a binding the prefix means nothing
// to the query.
NamespaceBindings ns() { return binding("ns", "urn:test"); }

// A list of one file filter. A filter matches as a substring of the path: "a" selects a.xml but
// not b.xml, which has no such letter.
std::vector<std::string> filter(std::string text) { return {std::move(text)}; }

// Compares the full path, unlike the file filter, so a longer path that contains this one does not
// count.
bool has_path(const std::vector<DocumentQueryResult>& results, std::string_view path) {
  return std::ranges::any_of(results, [&](const auto& r) { return r.path == path; });
}

// Checks one result of returns_paths: a.xml counts 2, b.xml counts 1.
void check_path_count(const DocumentQueryResult& result) {
  // Null when the result is not a Count. Both conditions below then fail, so a wrong case ends in
  // the same failure as an unknown path.
  const auto* count = std::get_if<QueryResult::Count>(&result.result.value);
  if (count && result.path == "a.xml") {
    check_eq<std::uint64_t>(count->count, 2);
  } else if (count && result.path == "b.xml") {
    check_eq<std::uint64_t>(count->count, 1);
  } else {
    // fmt::runtime puts off the check of the format text until it is used, so the text must not
    // ask for more than the one argument given here.
    fail(fmt::format(fmt::runtime(texts::kUnexpectedDocResult), debug::quoted(result.path)));
  }
}

}  // namespace

awaitable<void> QueryTester::test_query_tree_wide_count() const {
  co_await commit_two_files(store, "tree_wide");
  // Queries by branch name and merges the documents into one result: 1 item in a.xml and 2 in
  // b.xml make 3.
  const auto result = unwrap(co_await query(source_of(store), "tree_wide", "//item", QueryMode::Count, {}));
  check_eq<std::uint64_t>(count_of(result), 3, texts::kTreeWide);
}

awaitable<void> QueryTester::test_query_file_scoped() const {
  const ContentHash b = co_await commit_two_files(store, "file_scoped");
  // Goes by b.xml's own hash, so a.xml must not add to the count; a 3 here would mean the whole
  // tree had been searched.
  const auto result = co_await query_document(store, b, "//item", QueryMode::Count, {});
  check_eq<std::uint64_t>(count_of(result), 2, texts::kFileScoped);
}

awaitable<void> QueryTester::test_query_by_document_returns_paths() const {
  const auto results = co_await by_document(*this, "by_doc_paths", "//ns:item", QueryMode::Count, ns(), {});
  // Size 2 together with both paths below means that each document appears exactly once; the loop
  // then checks the count that belongs to each path.
  check_eq<std::size_t>(results.size(), 2, texts::kTwoDocuments);
  check_that(has_path(results, "a.xml"), texts::kIncludeA);
  check_that(has_path(results, "b.xml"), texts::kIncludeB);
  for (const auto& result : results) check_path_count(result);
}

awaitable<void> QueryTester::test_query_by_document_file_filter() const {
  const auto results =
      co_await by_document(*this, "by_doc_filter", "//ns:item", QueryMode::Count, ns(), filter("b.xml"));
  // Guards results[0] below as well: an empty list must fail here before it is indexed.
  check_eq<std::size_t>(results.size(), 1, texts::kOnlyB);
  check_eq<std::string>(results[0].path, "b.xml");
  check_eq<std::uint64_t>(count_of(results[0].result), 1);
}

awaitable<void> QueryTester::test_query_by_document_file_filter_substring() const {
  // Uses Text mode, so the texts themselves show that the match came from a.xml. The filter is a
  // bare letter, to prove that part of a path is enough.
  const auto results = co_await by_document(*this, "by_doc_substr", "//ns:item", QueryMode::Text, ns(), filter("a"));
  check_eq<std::size_t>(results.size(), 1);
  check_eq<std::string>(results[0].path, "a.xml");
  std::vector<std::string> expected;
  // The order matters, because the lists are compared element by element: alpha has to come before
  // beta.
  expected.push_back("alpha");
  expected.push_back("beta");
  check_eq(texts_of(results[0].result), expected);
}

awaitable<void> QueryTester::test_query_by_document_skips_empty() const {
  // The expression has no prefix, so no binding is needed. The tree does hold two documents, yet
  // the result must be empty rather than two counts of 0.
  const auto results = co_await by_document(*this, "by_doc_empty", "//nonexistent", QueryMode::Count, {}, {});
  check_that(results.empty(), texts::kNoMatches);
}

awaitable<void> QueryTester::test_query_by_document_no_filter_queries_all() const {
  // The last argument, an empty filter list, means every document and not none.
  const auto results = co_await by_document(*this, "by_doc_all", "//ns:item", QueryMode::Count, ns(), {});
  check_eq<std::size_t>(results.size(), 2);
  std::uint64_t total = 0;
  for (const auto& result : results) {
    // A result of another case adds nothing, so its share is missing from the total of 2 + 1 = 3
    // checked below.
    if (const auto* count = std::get_if<QueryResult::Count>(&result.result.value)) total += count->count;
  }
  check_eq<std::uint64_t>(total, 3, texts::kTotalAcrossDocs);
}

}  // namespace korvane_repo::query::tests
