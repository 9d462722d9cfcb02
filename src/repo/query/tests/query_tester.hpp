// The query suite's harness: the store under test, the fixtures that put test
// data into it, and the query tests, each an operation that returns when every
// check holds and otherwise throws CaseFailure (repo/store/conformance/checks.hpp)
// with its failure text. Tests expect a fresh store: several rely on refs that
// are absent. The harness keeps nothing between calls.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "repo/model/object.hpp"
#include "repo/query/query_store.hpp"
#include "repo/store/conformance/test_store.hpp"

namespace korvane_repo::query::tests {

using korvane_xml::hash::ContentHash;
using store::tests::TestStore;

// The fixture document: a no-namespace root declaring app for "urn:test:app"
// with three app:item elements (ids 1-3, status active/inactive/active, names
// Alpha, Beta, Gamma). One line, no whitespace text.
inline constexpr std::string_view FIXTURE =
    R"(<root xmlns:app="urn:test:app"><app:item id="1" status="active"><app:name>Alpha</app:name></app:item>)"
    R"(<app:item id="2" status="inactive"><app:name>Beta</app:name></app:item>)"
    R"(<app:item id="3" status="active"><app:name>Gamma</app:name></app:item></root>)";

// FIXTURE's first item (id 1) as a fragment of its own.
extern const std::string_view kFirstItem;

// The two documents of commit_multi_doc_tree, stored as "a.xml" and "b.xml".
inline constexpr std::string_view kMultiDocA =
    R"(<root xmlns:ns="urn:test"><ns:item id="1">alpha</ns:item><ns:item id="2">beta</ns:item></root>)";
inline constexpr std::string_view kMultiDocB = R"(<root xmlns:ns="urn:test"><ns:item id="3">gamma</ns:item></root>)";

// One binding: app to "urn:test:app".
NamespaceBindings test_namespaces();

// The author of every fixture commit and tag (name "Test").
object::Author author();

class QueryTester {
 public:
  // `store.queries` must be set; a test over a store without it fails.
  explicit QueryTester(TestStore store) : store(std::move(store)) {}

  // Fixtures. Every store or codec failure inside them fails the calling test.
  // Imports FIXTURE; its document hash.
  awaitable<ContentHash> import_test_doc() const;
  // Imports `xml`, commits a tree of it as "doc.xml" on top of `parents` with
  // the message "commit on {branch}", points refs/heads/{branch} at the
  // commit; (commit hash, document hash).
  awaitable<std::pair<ContentHash, ContentHash>> commit_test_doc(std::string branch, std::string xml,
                                                                 std::vector<ContentHash> parents) const;
  // Commits kMultiDocA and kMultiDocB as "a.xml" and "b.xml" with the message
  // "multi-doc {branch}", a root commit, and points refs/heads/{branch} at it.
  awaitable<void> commit_multi_doc_tree(std::string branch) const;

  // Paths, predicates and functions over FIXTURE.
  awaitable<void> test_query_count() const;
  awaitable<void> test_query_text() const;
  awaitable<void> test_query_xml() const;
  awaitable<void> test_query_with_predicate() const;
  awaitable<void> test_query_nested_path() const;
  awaitable<void> test_query_absolute_path() const;
  awaitable<void> test_query_count_function() const;
  awaitable<void> test_query_contains_predicate() const;
  awaitable<void> test_query_positional_predicate() const;
  awaitable<void> test_query_last_function() const;
  awaitable<void> test_query_parent_axis() const;
  awaitable<void> test_query_descendant_axis() const;
  awaitable<void> test_query_string_function() const;

  // Expressions that match nothing or fail, and hashes that name no document.
  awaitable<void> test_query_no_matches() const;
  awaitable<void> test_query_malformed_xpath_no_slashes() const;
  awaitable<void> test_query_malformed_xpath_unbalanced_bracket() const;
  awaitable<void> test_query_malformed_predicate_no_at() const;
  awaitable<void> test_query_unknown_prefix_returns_zero() const;
  awaitable<void> test_query_prefix_vs_no_namespace() const;
  awaitable<void> test_query_on_commit_hash_errors() const;
  awaitable<void> test_query_on_missing_hash_errors() const;

  // Documents of particular shapes, read back intact.
  awaitable<void> test_query_mixed_content_skips_non_elements() const;
  awaitable<void> test_query_deep_nesting() const;
  awaitable<void> test_query_text_concatenation() const;
  awaitable<void> test_query_roundtrip_fidelity() const;
  awaitable<void> test_query_xml_preserves_namespace() const;
  awaitable<void> test_query_xml_preserves_attributes() const;
  awaitable<void> test_query_child_order_preserved() const;
  awaitable<void> test_export_vs_query_xml_equivalence() const;
  awaitable<void> test_query_repeated_siblings_and_spaces() const;

  // Refs, revisions and revspec resolution.
  awaitable<void> test_query_by_branch() const;
  awaitable<void> test_query_by_tag() const;
  awaitable<void> test_query_different_revisions() const;
  awaitable<void> test_query_all_refs() const;
  awaitable<void> test_query_all_refs_deduplicates() const;
  awaitable<void> test_query_nonexistent_ref() const;
  awaitable<void> test_resolve_head_not_set() const;
  awaitable<void> test_resolve_full_ref_path() const;
  awaitable<void> test_resolve_element_hash_errors() const;
  awaitable<void> test_query_refs_empty_prefix() const;
  awaitable<void> test_resolve_to_tree_from_commit() const;

  // Trees and per-document queries.
  awaitable<void> test_query_tree_wide_count() const;
  awaitable<void> test_query_file_scoped() const;
  awaitable<void> test_query_by_document_returns_paths() const;
  awaitable<void> test_query_by_document_file_filter() const;
  awaitable<void> test_query_by_document_file_filter_substring() const;
  awaitable<void> test_query_by_document_skips_empty() const;
  awaitable<void> test_query_by_document_no_filter_queries_all() const;

  TestStore store;
};

}  // namespace korvane_repo::query::tests
