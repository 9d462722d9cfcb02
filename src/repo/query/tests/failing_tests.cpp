// Expressions that match nothing or must fail, and hashes that name no document.
#include "repo/documents/import.hpp"
#include "repo/query/tests/steps.hpp"

namespace korvane_repo::query::tests {

namespace {

// Counts `expression` over FIXTURE; the count must be 0, else the test fails
// with `message` (or the bare equality check when it has none).
awaitable<void> expect_zero_over_fixture(const QueryTester& tester, std::string expression,
                                         std::string_view message) {
  // Querying by the imported hash needs no commit or ref.
  const ContentHash document = co_await tester.import_test_doc();
  const auto result = co_await query_document(tester.store, document, std::move(expression), QueryMode::Count,
                                              test_namespaces());
  if (message.empty()) {
    check_eq<std::uint64_t>(count_of(result), 0);
  } else {
    check_eq<std::uint64_t>(count_of(result), 0, message);
  }
}

// Queries `document` in Count mode; the query must fail, else the test fails with `message`.
awaitable<void> expect_query_error(const TestStore& store, ContentHash document, std::string expression,
                                   NamespaceBindings bindings, std::string_view message) {
  // The store is asked directly because the query_document helper unwraps its result, which would
  // turn the expected error into a failure of the test.
  const QuerySource source = source_of(store);
  check_fails(co_await source.queries.query_document(document, std::move(expression), QueryMode::Count,
                                                     std::move(bindings)),
              message);
}

}  // namespace

awaitable<void> QueryTester::test_query_no_matches() const {
  co_await expect_zero_over_fixture(*this, "//app:nonexistent", "");
}

// A lone name is one child step. The items sit under root, so a count of 0 holds only if that step
// starts above root.
awaitable<void> QueryTester::test_query_malformed_xpath_no_slashes() const {
  co_await expect_zero_over_fixture(*this, "app:item", texts::kNoSlashesMatchesNothing);
}

// The raw string holds //app:item[@id="1" with no closing bracket, so the query must fail rather
// than count 0.
awaitable<void> QueryTester::test_query_malformed_xpath_unbalanced_bracket() const {
  const ContentHash document = co_await import_test_doc();
  co_await expect_query_error(store, document, R"(//app:item[@id="1")", test_namespaces(), texts::kUnbalancedBracket);
}

// Without @ the predicate compares a child element named id. The items have only app:name
// children, so the expression is valid and counts 0.
awaitable<void> QueryTester::test_query_malformed_predicate_no_at() const {
  co_await expect_zero_over_fixture(*this, R"(//app:item[id="1"])", texts::kChildPredicate);
}

// Only app is bound here, so bogus has no URI. The test wants an error; a successful count of 0
// would fail it.
awaitable<void> QueryTester::test_query_unknown_prefix_returns_zero() const {
  const ContentHash document = co_await import_test_doc();
  co_await expect_query_error(store, document, "//bogus:item", test_namespaces(), texts::kUnknownPrefix);
}

// The local name item is the same, but this element is in no namespace while app:item means the
// one in urn:test:app.
awaitable<void> QueryTester::test_query_prefix_vs_no_namespace() const {
  const ContentHash document =
      unwrap(co_await import::import_xml(*store.objects, R"(<root><item id="1">text</item></root>)"));
  const auto result = co_await query_document(store, document, "//app:item", QueryMode::Count, test_namespaces());
  check_eq<std::uint64_t>(count_of(result), 0, texts::kNoNamespace);
}

// The commit does exist in the store, so this shows that query_document does not step from a
// commit to its document.
awaitable<void> QueryTester::test_query_on_commit_hash_errors() const {
  const auto [commit, document] = co_await commit_test_doc("err_commit", std::string(FIXTURE), {});
  co_await expect_query_error(store, commit, "//app:item", test_namespaces(), texts::kCommitHash);
}

// The hash is derived from a text that the test never stores. No bindings are needed, as the
// expression has no prefix.
awaitable<void> QueryTester::test_query_on_missing_hash_errors() const {
  co_await expect_query_error(store, ContentHash::from_canonical(std::string_view("query_ghost")), "//anything", {},
                              texts::kMissingHash);
}

}  // namespace korvane_repo::query::tests
