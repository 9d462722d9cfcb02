// Location paths, predicates, functions and axes over the fixture document,
// one query each, in all three modes.
#include "repo/query/tests/steps.hpp"

namespace korvane_repo::query::tests {

namespace {

// Stores FIXTURE and runs one query over it with test_namespaces().
awaitable<QueryResult> query_fixture(const QueryTester& tester, std::string expression, QueryMode mode) {
  // Each call imports the document again, so a test depends on no other test having run.
  const ContentHash document = co_await tester.import_test_doc();
  co_return co_await query_document(tester.store, document, std::move(expression), mode, test_namespaces());
}

}  // namespace

// FIXTURE's first item as a fragment of its own.
const std::string_view kFirstItem =
    R"(<app:item xmlns:app="urn:test:app" id="1" status="active"><app:name>Alpha</app:name></app:item>)";

awaitable<void> QueryTester::test_query_count() const {
  const auto result = co_await query_fixture(*this, "//app:item", QueryMode::Count);
  check_eq<std::uint64_t>(count_of(result), 3);
}

// The predicate narrows three items to the one with id 1 before the step to its name, so a single
// text is expected.
awaitable<void> QueryTester::test_query_text() const {
  const auto result = co_await query_fixture(*this, R"(//app:item[@id="1"]/app:name)", QueryMode::Text);
  const auto texts = texts_of(result);
  check_eq<std::size_t>(texts.size(), 1);
  check_eq<std::string>(texts[0], "Alpha");
}

awaitable<void> QueryTester::test_query_xml() const {
  const auto result = co_await query_fixture(*this, R"(//app:item[@id="1"])", QueryMode::Xml);
  const auto fragments = fragments_of(result);
  check_eq<std::size_t>(fragments.size(), 1);
  // A coarse check first, giving a plainer message than the canonical comparison when the element
  // is missing altogether.
  check_that(fragments[0].find("item") != std::string::npos, texts::kShouldContainElement);
  check_canonical(fragments[0], kFirstItem, texts::kCanonicalFragment);
}

// Items 1 and 3 are active. Equality compares the whole value, so "inactive" does not match.
awaitable<void> QueryTester::test_query_with_predicate() const {
  const auto result = co_await query_fixture(*this, R"(//app:item[@status="active"])", QueryMode::Count);
  check_eq<std::uint64_t>(count_of(result), 2);
}

awaitable<void> QueryTester::test_query_nested_path() const {
  const auto result = co_await query_fixture(*this, "//app:item/app:name", QueryMode::Count);
  check_eq<std::uint64_t>(count_of(result), 3);
}

// root is written without a prefix because FIXTURE only declares app there and leaves root itself
// in no namespace.
awaitable<void> QueryTester::test_query_absolute_path() const {
  const auto result = co_await query_fixture(*this, "/root/app:item", QueryMode::Count);
  check_eq<std::uint64_t>(count_of(result), 3);
}

// The expression yields a number, not nodes; Text mode gives it as one string, "3", with no
// decimal part.
awaitable<void> QueryTester::test_query_count_function() const {
  const auto result = co_await query_fixture(*this, "count(//app:item)", QueryMode::Text);
  const auto texts = texts_of(result);
  check_eq<std::size_t>(texts.size(), 1);
  check_eq<std::string>(texts[0], "3");
}

// "inactive" contains "act" from its third letter, so item 2 matches as well and the count is 3,
// against 2 for equality with "active".
awaitable<void> QueryTester::test_query_contains_predicate() const {
  const auto result = co_await query_fixture(*this, "//app:item[contains(@status, 'act')]", QueryMode::Count);
  check_eq<std::uint64_t>(count_of(result), 3, texts::kBothContainAct);
}

// Parentheses make the position apply to the whole selection rather than to each parent's
// children. Positions start at 1, so [2] is Beta.
awaitable<void> QueryTester::test_query_positional_predicate() const {
  const auto result = co_await query_fixture(*this, "(//app:item)[2]/app:name", QueryMode::Text);
  check_eq(texts_of(result), one("Beta"));
}

// last() is the size of the selection, here 3, which picks Gamma.
awaitable<void> QueryTester::test_query_last_function() const {
  const auto result = co_await query_fixture(*this, "(//app:item)[last()]/app:name", QueryMode::Text);
  check_eq(texts_of(result), one("Gamma"));
}

// Only one name has the text Alpha, and /.. climbs from it to its item, so exactly one node is
// counted.
awaitable<void> QueryTester::test_query_parent_axis() const {
  const auto result = co_await query_fixture(*this, "//app:name[text()='Alpha']/..", QueryMode::Count);
  check_eq<std::uint64_t>(count_of(result), 1, texts::kParentIsItem);
}

// The names are grandchildren of root, so a child step from root would miss them; the descendant
// axis reaches all three.
awaitable<void> QueryTester::test_query_descendant_axis() const {
  const auto result = co_await query_fixture(*this, "/root/descendant::app:name", QueryMode::Count);
  check_eq<std::uint64_t>(count_of(result), 3);
}

// The result is a string value and not a node, yet Text mode returns it in the same one-element
// list.
awaitable<void> QueryTester::test_query_string_function() const {
  const auto result = co_await query_fixture(*this, "string(//app:item[@id='1']/app:name)", QueryMode::Text);
  check_eq(texts_of(result), one("Alpha"));
}

}  // namespace korvane_repo::query::tests
