// Revisions named by branch, tag, full ref name and HEAD; queries at a
// revision and across the refs under a prefix.
#include "repo/documents/import.hpp"
#include "repo/model/hash.hpp"
#include "repo/query/revspec.hpp"
#include "repo/query/tests/steps.hpp"
#include "repo/store/refs.hpp"

namespace korvane_repo::query::tests {

namespace {

// A resolution error fails the test inside unwrap, so callers compare a plain hash. The revspec is
// taken by value because a coroutine may suspend and run on after the caller's temporary string is
// gone.
awaitable<ContentHash> resolve_document(const TestStore& store, std::string revspec) {
  co_return unwrap(co_await resolve_to_document(*store.objects, *store.refs, std::move(revspec)));
}

// The document the revspec resolves to must not be found.
awaitable<void> expect_unresolved(const TestStore& store, std::string revspec, std::string_view message) {
  // Passes on an error of whatever kind, so these tests tell failure from success but not one
  // cause from another.
  check_fails(co_await resolve_to_document(*store.objects, *store.refs, std::move(revspec)), message);
}

}  // namespace

// Goes the whole way from a branch name to an answer: commit, resolve the name to a document hash,
// query that hash.
awaitable<void> QueryTester::test_query_by_branch() const {
  const auto [commit, document] = co_await commit_test_doc("query_branch", std::string(FIXTURE), {});
  const ContentHash resolved = co_await resolve_document(store, "query_branch");
  // Compared before the query runs, so that a wrong resolution is not mistaken for a wrong count
  // below.
  check_eq(resolved, document);
  const auto result = co_await query_document(store, resolved, "//app:item", QueryMode::Count, test_namespaces());
  check_eq<std::uint64_t>(count_of(result), 3);
}

// The branch is named query_tag_branch and the tag query_v1, so the branch made here cannot
// satisfy the lookup. The resolver has to go from the tag ref to the tag object, on to its target
// commit, and from there to the document.
awaitable<void> QueryTester::test_query_by_tag() const {
  const auto [commit, document] = co_await commit_test_doc("query_tag_branch", std::string(FIXTURE), {});
  const object::TagObject tag{.target = commit,
                              .name = "query_v1",
                              .tagger = author(),
                              .timestamp = timestamp::now(),
                              .message = "release"};
  // The id is the hash of the tag's XML form and has to exist before the store call, which takes
  // the object paired with its id.
  const ContentHash tag_id = unwrap(hash::hash_exclusive(tag.to_xml()));
  co_await commit_all(*store.objects, pairs(HashedObject(tag_id, tag)));
  // The ref names the tag object and not the commit, and is set only after the object is stored,
  // so it never points at something absent.
  unwrap(co_await store.refs->set_ref(refs::tag_ref("query_v1"), tag_id));
  check_eq(co_await resolve_document(store, "query_v1"), document);
}

// Two documents of the same shape that differ only in their text, each queried by its own hash: an
// answer taken from the wrong document shows at once.
awaitable<void> QueryTester::test_query_different_revisions() const {
  const auto a = (co_await commit_test_doc("rev_a", "<root><val>AAA</val></root>", {})).second;
  const auto b = (co_await commit_test_doc("rev_b", "<root><val>BBB</val></root>", {})).second;
  const auto at_a = co_await query_document(store, a, "//val", QueryMode::Text, {});
  const auto at_b = co_await query_document(store, b, "//val", QueryMode::Text, {});
  const auto a_texts = texts_of(at_a, texts::kExpectedTextResults);
  const auto b_texts = texts_of(at_b, texts::kExpectedTextResults);
  // Compares whole lists, so a second text leaking in from the other document fails as well as a
  // wrong one.
  check_eq(a_texts, one("AAA"));
  check_eq(b_texts, one("BBB"));
}

awaitable<void> QueryTester::test_query_all_refs() const {
  co_await commit_test_doc("allrefs_a", std::string(FIXTURE), {});
  co_await commit_test_doc("allrefs_b", "<root><val>other</val></root>", {});
  // Both branch names begin with allrefs_, and their documents differ, so two results are due. The
  // size counts results, not the elements matched within them.
  const auto results = unwrap(co_await query_refs(source_of(store), "refs/heads/allrefs_", "//root", QueryMode::Count, {}));
  check_eq<std::size_t>(results.size(), 2, texts::kTwoBranches);
}

awaitable<void> QueryTester::test_query_all_refs_deduplicates() const {
  const auto [commit, document] = co_await commit_test_doc("dedup_a", std::string(FIXTURE), {});
  // Points a second branch at the commit of the first. Two refs then match the prefix but lead to
  // one document, so the query must give 1 result, not 2.
  unwrap(co_await store.refs->set_ref(refs::branch_ref("dedup_b"), commit));
  const auto results = unwrap(
      co_await query_refs(source_of(store), "refs/heads/dedup_", "//app:item", QueryMode::Count, test_namespaces()));
  check_eq<std::size_t>(results.size(), 1, texts::kDeduplicate);
}

awaitable<void> QueryTester::test_query_nonexistent_ref() const {
  co_await expect_unresolved(store, "nonexistent_branch", texts::kMissingRef);
}

// Commits nothing and sets no ref first: the check needs a store in which HEAD has no value, and a
// setup step that sets HEAD would break it.
awaitable<void> QueryTester::test_resolve_head_not_set() const {
  co_await expect_unresolved(store, "HEAD", texts::kHeadNotSet);
}

// The same kind of lookup as by branch, but the revspec carries the refs/heads/ part itself, so it
// must be taken as it is and not prefixed again.
awaitable<void> QueryTester::test_resolve_full_ref_path() const {
  const auto [commit, document] = co_await commit_test_doc("fullref_test", std::string(FIXTURE), {});
  check_eq(co_await resolve_document(store, "refs/heads/fullref_test"), document);
}

awaitable<void> QueryTester::test_resolve_element_hash_errors() const {
  // Only imports the document, without a tree or commit, because all the test needs from it is the
  // hash of a stored element.
  const ContentHash document = unwrap(co_await import::import_xml(*store.objects, "<root>x</root>"));
  const auto stored = unwrap(co_await store.objects->get(document));
  // unwrap has dealt with a store error; this check covers the other case, a successful lookup
  // that found nothing.
  check(stored.has_value(), "stored.has_value()");
  const auto* doc = stored->as<object::DocumentObject>();
  if (!doc) fail(std::string(texts::kExpectedDocument));
  // Sets the ref by hand to the root element's hash. The name therefore exists, and the resolver
  // can only object to what it points at.
  unwrap(co_await store.refs->set_ref("refs/heads/elem_ref", doc->root));
  co_await expect_unresolved(store, "elem_ref", texts::kResolveElement);
}

// No match is a success with an empty list: an error from query_refs would already fail the test
// in unwrap.
awaitable<void> QueryTester::test_query_refs_empty_prefix() const {
  const auto results =
      unwrap(co_await query_refs(source_of(store), "refs/heads/surely_no_match_", "//root", QueryMode::Count, {}));
  check_that(results.empty(), texts::kEmptyPrefix);
}

awaitable<void> QueryTester::test_resolve_to_tree_from_commit() const {
  co_await commit_test_doc("resolve_tree_test", std::string(FIXTURE), {});
  const auto [tree_hash, tree] = unwrap(co_await resolve_to_tree(*store.objects, *store.refs, "resolve_tree_test"));
  // Has to come before the next line, since entries[0] of an empty vector is undefined behaviour.
  check_that(!tree.entries.empty(), texts::kTreeEntries);
  check_eq<std::string>(tree.entries[0].path, "doc.xml");
  check_ne(tree_hash, ContentHash::from_canonical(std::string_view("zero")));
}

}  // namespace korvane_repo::query::tests
