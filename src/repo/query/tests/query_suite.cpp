/*
 * Holds the table of query tests and runs them, singly or as a whole. Each entry pairs a name with
 * a pointer to a QueryTester member, so a runner can list tests without knowing the class. Running
 * one calls the member on a tester and hands the resulting awaitable to the shared store test
 * code, which turns its outcome into a TestResult. The full run passes the same table and a store
 * factory to that code.
 */
#include "repo/query/tests/query_suite.hpp"

#include <array>

namespace korvane_repo::query::tests {

namespace {

// Makes the name and the pointer from one token, so a reported name cannot differ from the
// function that runs.
#define KORVANE_QUERY_TEST(name) \
  QueryTest { #name, &QueryTester::name }
// A test declared in QueryTester runs only if it is listed here, and the position in the list is
// its place in the run. The array's size follows from the entries.
constexpr std::array kQueryTests = {
    KORVANE_QUERY_TEST(test_query_count),
    KORVANE_QUERY_TEST(test_query_text),
    KORVANE_QUERY_TEST(test_query_xml),
    KORVANE_QUERY_TEST(test_query_with_predicate),
    KORVANE_QUERY_TEST(test_query_nested_path),
    KORVANE_QUERY_TEST(test_query_no_matches),
    KORVANE_QUERY_TEST(test_query_by_branch),
    KORVANE_QUERY_TEST(test_query_by_tag),
    KORVANE_QUERY_TEST(test_query_different_revisions),
    KORVANE_QUERY_TEST(test_query_all_refs),
    KORVANE_QUERY_TEST(test_query_all_refs_deduplicates),
    KORVANE_QUERY_TEST(test_query_nonexistent_ref),
    KORVANE_QUERY_TEST(test_query_malformed_xpath_no_slashes),
    KORVANE_QUERY_TEST(test_query_malformed_xpath_unbalanced_bracket),
    KORVANE_QUERY_TEST(test_query_malformed_predicate_no_at),
    KORVANE_QUERY_TEST(test_query_unknown_prefix_returns_zero),
    KORVANE_QUERY_TEST(test_query_prefix_vs_no_namespace),
    KORVANE_QUERY_TEST(test_query_on_commit_hash_errors),
    KORVANE_QUERY_TEST(test_query_on_missing_hash_errors),
    KORVANE_QUERY_TEST(test_query_mixed_content_skips_non_elements),
    KORVANE_QUERY_TEST(test_query_deep_nesting),
    KORVANE_QUERY_TEST(test_query_text_concatenation),
    KORVANE_QUERY_TEST(test_query_roundtrip_fidelity),
    KORVANE_QUERY_TEST(test_resolve_head_not_set),
    KORVANE_QUERY_TEST(test_resolve_full_ref_path),
    KORVANE_QUERY_TEST(test_resolve_element_hash_errors),
    KORVANE_QUERY_TEST(test_query_xml_preserves_namespace),
    KORVANE_QUERY_TEST(test_query_xml_preserves_attributes),
    KORVANE_QUERY_TEST(test_query_child_order_preserved),
    KORVANE_QUERY_TEST(test_export_vs_query_xml_equivalence),
    KORVANE_QUERY_TEST(test_query_refs_empty_prefix),
    KORVANE_QUERY_TEST(test_query_tree_wide_count),
    KORVANE_QUERY_TEST(test_query_file_scoped),
    KORVANE_QUERY_TEST(test_resolve_to_tree_from_commit),
    KORVANE_QUERY_TEST(test_query_absolute_path),
    KORVANE_QUERY_TEST(test_query_count_function),
    KORVANE_QUERY_TEST(test_query_contains_predicate),
    KORVANE_QUERY_TEST(test_query_positional_predicate),
    KORVANE_QUERY_TEST(test_query_last_function),
    KORVANE_QUERY_TEST(test_query_parent_axis),
    KORVANE_QUERY_TEST(test_query_descendant_axis),
    KORVANE_QUERY_TEST(test_query_string_function),
    KORVANE_QUERY_TEST(test_query_by_document_returns_paths),
    KORVANE_QUERY_TEST(test_query_by_document_file_filter),
    KORVANE_QUERY_TEST(test_query_by_document_file_filter_substring),
    KORVANE_QUERY_TEST(test_query_by_document_skips_empty),
    KORVANE_QUERY_TEST(test_query_by_document_no_filter_queries_all),
    KORVANE_QUERY_TEST(test_query_repeated_siblings_and_spaces),
};
#undef KORVANE_QUERY_TEST

}  // namespace

// The span points into a constant with static storage, so callers may keep it for the life of the
// program.
std::span<const QueryTest> query_tests() { return kQueryTests; }

TestResult run_test(const QueryTester& tester, const QueryTest& test) {
  // Calling through the member pointer only creates the awaitable; its body starts when run_body
  // drives it, so `tester` must stay alive until this returns.
  return store::tests::run_body(test.name, (tester.*test.run)());
}

std::vector<TestResult> run_query_tests(const StoreFactory& factory) {
  return store::tests::run_each<QueryTester>(query_tests(), factory);
}

}  // namespace korvane_repo::query::tests
