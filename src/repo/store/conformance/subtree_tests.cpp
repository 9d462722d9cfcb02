// The deterministic tests of subtree walks: what a walk from each container
// kind reaches, shared objects yielded once, and missing objects reported.
#include <unordered_map>

#include "repo/store/conformance/checks.hpp"
#include "repo/store/conformance/fixtures.hpp"
#include "repo/store/conformance/store_tester.hpp"

namespace korvane_repo::store::tests {

namespace {

constexpr std::string_view kAuthorEmail = "test@example.com";

// An element stored under `name` whose inclusive hash is its own fixture hash.
HashedObject elem(std::string_view name, std::string local_name, std::vector<std::string_view> children) {
  // Links are computed from the child names alone, so an element can point at an object that was
  // never put. The missing-object test depends on this.
  std::vector<ContentHash> links;
  for (const auto child : children) links.push_back(fixture(child));
  return {fixture(name), element(std::move(local_name), std::move(links), fixture(name))};
}

HashedObject leaf(std::string_view name, std::string content) { return {fixture(name), text(std::move(content))}; }

HashedObject doc(std::string_view name, std::string_view root) { return {fixture(name), document(fixture(root))}; }

// Each entry pairs a path with the name of a document fixture. The entries are taken by value so
// that the paths can be moved out.
HashedObject tree(std::string_view name, std::vector<std::pair<std::string, std::string_view>> entries) {
  std::vector<object::TreeEntry> out;
  for (auto& [path, document] : entries) out.push_back({std::move(path), fixture(document)});
  return {fixture(name), object::TreeObject::new_(std::move(out))};
}

// Fields other than these four keep their defaults, so the tree is the one link this helper sets.
object::CommitObject commit_of(std::string_view tree_name, std::string author, std::string_view when,
                               std::string message) {
  object::CommitObject c;
  c.tree = fixture(tree_name);
  c.author = {std::move(author), std::string(kAuthorEmail)};
  c.timestamp = utc(when);
  c.message = std::move(message);
  return c;
}

// The walk's pairs by hash; a hash yielded twice keeps the later object.
std::unordered_map<ContentHash, Object> by_hash(std::vector<HashedObject> pairs) {
  // The map's size counts distinct hashes, so it hides repeats. Tests that care about repeats
  // check the walked list itself before calling this.
  std::unordered_map<ContentHash, Object> out;
  for (auto& [hash, object] : pairs) out.insert_or_assign(hash, std::move(object));
  return out;
}

// An item that converts to false carries an error instead of an object.
bool any_error(const std::vector<SubtreeItem>& items) {
  for (const auto& item : items)
    if (!item) return true;
  return false;
}

// The fixtures of each test, in put order; built outside the coroutines, where
// g++ 12 miscompiles braced lists.
std::vector<HashedObject> subtree_document_fixtures() {
  // Three objects in a chain, children first: text, element, document.
  return pairs(leaf("st_text", "hello"), elem("st_elem", "root", {"st_text"}), doc("st_doc", "st_elem"));
}

std::vector<HashedObject> subtree_commit_fixtures() {
  // Five objects in a chain, from the text up through element, document and tree to the commit.
  // The tree gives the document a path.
  return pairs(leaf("stc_text", "world"), elem("stc_elem", "root", {"stc_text"}), doc("stc_doc", "stc_elem"),
               tree("stc_tree", {{"doc.xml", "stc_doc"}}),
               HashedObject(fixture("stc_commit"), commit_of("stc_tree", "Test", "2026-03-17T10:30:00Z", "test")));
}

std::vector<HashedObject> subtree_diamond_dag_fixtures() {
  // Both a and b link to the same text, so the walk can reach it by two paths. Five objects are
  // stored; a walk that yielded the text once per path would give six items.
  return pairs(leaf("diamond_text", "shared"), elem("diamond_a", "a", {"diamond_text"}),
               elem("diamond_b", "b", {"diamond_text"}), elem("diamond_root", "root", {"diamond_a", "diamond_b"}),
               doc("diamond_doc", "diamond_root"));
}

// The longest chain here, with six objects: the tag targets a commit, which leads through tree,
// document and element to the text.
std::vector<HashedObject> subtree_tag_fixtures() {
  object::TagObject tag;
  tag.target = fixture("tag_st_commit");
  tag.name = "v1";
  tag.tagger = {"T", std::string(kAuthorEmail)};
  tag.timestamp = utc("2026-01-01T00:00:00Z");
  tag.message = "release";
  return pairs(leaf("tag_st_text", "t"), elem("tag_st_elem", "r", {"tag_st_text"}), doc("tag_st_doc", "tag_st_elem"),
               tree("tag_st_tree", {{"doc.xml", "tag_st_doc"}}),
               HashedObject(fixture("tag_st_commit"), commit_of("tag_st_tree", "T", "2026-01-01T00:00:00Z", "m")),
               HashedObject(fixture("tag_st_tag"), std::move(tag)));
}

std::vector<HashedObject> subtree_mixed_content_fixtures() {
  // The element has one child of each of three kinds, text, comment and processing instruction.
  // With the element and the document that makes five objects.
  return pairs(leaf("mix_text", "hello"), HashedObject(fixture("mix_comment"), object::CommentObject{"a comment"}),
               HashedObject(fixture("mix_pi"), object::PIObject{"app", "v=1"}),
               elem("mix_elem", "root", {"mix_text", "mix_comment", "mix_pi"}), doc("mix_doc", "mix_elem"));
}

std::vector<HashedObject> subtree_missing_object_fixtures() {
  // No object is put under subtree_ghost, so the element's one link leads nowhere. Adding a
  // fixture of that name would defeat the test.
  return pairs(elem("subtree_parent", "root", {"subtree_ghost"}), doc("subtree_doc_missing", "subtree_parent"));
}

std::vector<HashedObject> subtree_empty_element_fixtures() {
  // The element has an attribute but no children. The attribute is a field of the element and not
  // an object of its own, so it must not add to what the walk yields.
  object::ElementObject empty = element("empty", {}, fixture("empty_elem"));
  empty.attributes.push_back({.local_name = "id", .value = "1"});
  return pairs(HashedObject(fixture("empty_elem"), std::move(empty)), doc("empty_doc", "empty_elem"));
}

std::vector<HashedObject> subtree_tree_fixtures() {
  // Two separate chains of three objects under one tree, seven in all. The two texts differ, and
  // no object is shared between the chains.
  return pairs(leaf("st_tree_text1", "one"), elem("st_tree_elem1", "r", {"st_tree_text1"}),
               doc("st_tree_doc1", "st_tree_elem1"), leaf("st_tree_text2", "two"),
               elem("st_tree_elem2", "r", {"st_tree_text2"}), doc("st_tree_doc2", "st_tree_elem2"),
               tree("st_tree_tree", {{"a.xml", "st_tree_doc1"}, {"b.xml", "st_tree_doc2"}}));
}

std::vector<HashedObject> subtree_tree_shared_elements_fixtures() {
  // Two documents have the same root element. Five objects are stored; a walk that followed both
  // documents in full would yield the element and its text twice, seven items.
  return pairs(leaf("st_tree_shared_text", "shared"), elem("st_tree_shared_elem", "r", {"st_tree_shared_text"}),
               doc("st_tree_shared_doc1", "st_tree_shared_elem"), doc("st_tree_shared_doc2", "st_tree_shared_elem"),
               tree("st_tree_shared_tree", {{"a.xml", "st_tree_shared_doc1"}, {"b.xml", "st_tree_shared_doc2"}}));
}

}  // namespace

awaitable<void> StoreTester::test_subtree_document() const {
  co_await commit_all(*store.objects, subtree_document_fixtures());
  const auto objects = by_hash(co_await subtree_pairs(*store.objects, fixture("st_doc")));
  // The size is checked along with the members below, so an extra object fails the test as well as
  // a missing one.
  check_eq(objects.size(), std::size_t{3}, texts::kDocElementText);
  check(objects.contains(fixture("st_doc")), "objects.contains(doc_hash)");
  check(objects.contains(fixture("st_elem")), "objects.contains(elem_hash)");
  check(objects.contains(fixture("st_text")), "objects.contains(text_hash)");
}

awaitable<void> StoreTester::test_subtree_commit() const {
  co_await commit_all(*store.objects, subtree_commit_fixtures());
  const auto objects = by_hash(co_await subtree_pairs(*store.objects, fixture("stc_commit")));
  check_eq(objects.size(), std::size_t{5}, texts::kCommitChain);
  check(objects.contains(fixture("stc_commit")), "objects.contains(commit_hash)");
  check(objects.contains(fixture("stc_tree")), "objects.contains(tree_hash)");
  check(objects.contains(fixture("stc_doc")), "objects.contains(doc_hash)");
  check(objects.contains(fixture("stc_elem")), "objects.contains(elem_hash)");
  check(objects.contains(fixture("stc_text")), "objects.contains(text_hash)");
}

awaitable<void> StoreTester::test_subtree_diamond_dag() const {
  const auto fixtures = subtree_diamond_dag_fixtures();
  co_await commit_all(*store.objects, fixtures);
  // The walked list is kept as it came, because by_hash would merge a repeated text into one entry
  // and hide the very fault this test looks for.
  const auto walked = co_await subtree_pairs(*store.objects, fixture("diamond_doc"));
  check_walked_once(walked, fixtures, texts::kSharedText);
  const auto objects = by_hash(walked);
  check(objects.contains(fixture("diamond_text")), "objects.contains(shared_text_hash)");
}

awaitable<void> StoreTester::test_subtree_tag() const {
  co_await commit_all(*store.objects, subtree_tag_fixtures());
  const auto objects = by_hash(co_await subtree_pairs(*store.objects, fixture("tag_st_tag")));
  // The store was empty and now holds just these six objects, so six distinct hashes also account
  // for the commit, document and element that are not named below.
  check_eq(objects.size(), std::size_t{6});
  check(objects.contains(fixture("tag_st_tag")), "objects.contains(tag_hash)");
  check(objects.contains(fixture("tag_st_tree")), "objects.contains(tree_hash)");
  check(objects.contains(fixture("tag_st_text")), "objects.contains(text_hash)");
}

awaitable<void> StoreTester::test_subtree_mixed_content() const {
  co_await commit_all(*store.objects, subtree_mixed_content_fixtures());
  const auto objects = by_hash(co_await subtree_pairs(*store.objects, fixture("mix_doc")));
  // Five distinct hashes mean that no child was passed over because of its kind; the two less
  // common kinds are then checked by name.
  check_eq(objects.size(), std::size_t{5}, texts::kMixedContent);
  check(objects.contains(fixture("mix_comment")), "objects.contains(comment_hash)");
  check(objects.contains(fixture("mix_pi")), "objects.contains(pi_hash)");
}

awaitable<void> StoreTester::test_subtree_missing_object() const {
  co_await commit_all(*store.objects, subtree_missing_object_fixtures());
  // The items are read rather than the pairs, so that an error can be looked for among the
  // results. The test asks only that one is present, not where it comes or how many there are.
  const auto items = co_await subtree_items(*store.objects, fixture("subtree_doc_missing"));
  check_that(any_error(items), texts::kMissingObject);
}

awaitable<void> StoreTester::test_subtree_empty_element() const {
  co_await commit_all(*store.objects, subtree_empty_element_fixtures());
  const auto objects = by_hash(co_await subtree_pairs(*store.objects, fixture("empty_doc")));
  // The document and its element; having no children must neither end the walk early nor count as
  // an error.
  check_eq(objects.size(), std::size_t{2}, texts::kEmptyElement);
}

awaitable<void> StoreTester::test_subtree_nonexistent_root() const {
  const auto items = co_await subtree_items(*store.objects, fixture("total_ghost"));
  // Nothing was put, so the walk must report the missing root as its one item instead of ending
  // with no items. This check must stay before the call to front, which needs a non-empty list.
  check_eq(items.size(), std::size_t{1});
  check_that(!items.front(), texts::kNonexistentRoot);
}

awaitable<void> StoreTester::test_subtree_tree() const {
  co_await commit_all(*store.objects, subtree_tree_fixtures());
  const auto objects = by_hash(co_await subtree_pairs(*store.objects, fixture("st_tree_tree")));
  // Seven means both documents were followed down to their texts, not just the first entry of the
  // tree.
  check_eq(objects.size(), std::size_t{7});
  check(objects.contains(fixture("st_tree_tree")), "objects.contains(tree_hash)");
  check(objects.contains(fixture("st_tree_doc1")), "objects.contains(doc1)");
  check(objects.contains(fixture("st_tree_doc2")), "objects.contains(doc2)");
}

awaitable<void> StoreTester::test_subtree_tree_shared_elements() const {
  // The fixtures are kept in a variable because they are needed twice: to fill the store, and then
  // as the exact set the walk must yield.
  const auto fixtures = subtree_tree_shared_elements_fixtures();
  co_await commit_all(*store.objects, fixtures);
  const auto walked = co_await subtree_pairs(*store.objects, fixture("st_tree_shared_tree"));
  check_walked_once(walked, fixtures, texts::kSharedElement);
}

}  // namespace korvane_repo::store::tests
