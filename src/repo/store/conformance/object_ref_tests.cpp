// The deterministic tests of objects, transactions, the inclusive-hash index and refs.
#include <optional>

#include "repo/store/conformance/checks.hpp"
#include "repo/store/conformance/fixtures.hpp"
#include "repo/store/conformance/store_tester.hpp"

namespace korvane_repo::store::tests {

namespace {

constexpr std::string_view kAuthorEmail = "alice@example.com";
constexpr std::string_view kTaggerEmail = "bob@example.com";

// Wraps a hash so that check_eq compares two optionals, the form in which get_ref answers.
std::optional<ContentHash> some(ContentHash hash) { return hash; }

}  // namespace

awaitable<void> StoreTester::test_put_and_get() const {
  co_await commit_all(*store.objects, pairs(HashedObject(fixture("hello"), text("hello"))));
  const auto obj = unwrap(co_await store.objects->get(fixture("hello")));
  check(obj.has_value(), "obj.has_value()");
  const auto* found = obj->as<object::TextObject>();
  // The next line dereferences found, so fail must not return when the stored object is of another
  // kind.
  if (!found) fail(std::string(texts::kExpectedText));
  check_eq(found->content, std::string("hello"));
}

awaitable<void> StoreTester::test_contains_after_commit() const {
  const ContentHash hash = fixture("data");
  // Asked before the commit so that the later "yes" can only come from it; the store must not hold
  // this hash when the test starts.
  check(!unwrap(co_await store.objects->contains(hash)), "!store.contains(hash)");
  co_await commit_all(*store.objects, pairs(HashedObject(hash, text("data"))));
  check(unwrap(co_await store.objects->contains(hash)), "store.contains(hash)");
}

awaitable<void> StoreTester::test_rollback_discards() const {
  const ContentHash hash = fixture("temp");
  auto tx = unwrap(co_await store.objects->transaction());
  unwrap(co_await tx->put(hash, text("temp")));
  // The put itself succeeded, so the absence checked next is the work of the rollback and not of a
  // refused put.
  unwrap(co_await tx->rollback());
  check(!unwrap(co_await store.objects->contains(hash)), "!store.contains(hash)");
}

awaitable<void> StoreTester::test_inclusive_hash_index() const {
  // The element is filed under one hash and carries another as its inclusive hash. As the two
  // differ, a lookup that returned the hash it was asked for would fail the last check.
  const auto elem = element("test", {}, fixture("inclusive"));
  co_await commit_all(*store.objects, pairs(HashedObject(fixture("exclusive"), elem)));
  const auto result = unwrap(co_await store.objects->get_by_inclusive_hash(fixture("inclusive")));
  check(result.has_value(), "result.has_value()");
  check_eq(result->first, fixture("exclusive"));
}

// An expected value of nullopt means "the ref must not exist". The first call creates the ref and
// the second, with the same expectation, now finds v1 and must be refused. The ref has to be
// absent at the start.
awaitable<void> StoreTester::test_cas_ref_create_if_absent() const {
  const auto& refs = *store.refs;
  check(unwrap(co_await refs.cas_ref("refs/heads/main", std::nullopt, fixture("v1"))),
        "store.cas_ref(\"refs/heads/main\", nullopt, hash)");
  // A refusal is a plain false; an error would already fail in unwrap.
  check(!unwrap(co_await refs.cas_ref("refs/heads/main", std::nullopt, fixture("v2"))),
        "!store.cas_ref(\"refs/heads/main\", nullopt, hash2)");
}

// The ref tests each use names of their own, so what one leaves behind in a shared store does not
// upset another.
awaitable<void> StoreTester::test_cas_ref_swap() const {
  const auto& refs = *store.refs;
  const ContentHash h1 = fixture("v1");
  const ContentHash h2 = fixture("v2");
  unwrap(co_await refs.set_ref("refs/heads/cas_swap", h1));
  check(unwrap(co_await refs.cas_ref("refs/heads/cas_swap", h1, h2)), "store.cas_ref(\"refs/heads/cas_swap\", h1, h2)");
  // Reading the ref back shows that the swap was written and not merely reported.
  check_eq(unwrap(co_await refs.get_ref("refs/heads/cas_swap")), some(h2));
}

awaitable<void> StoreTester::test_cas_ref_reject_mismatch() const {
  const auto& refs = *store.refs;
  const ContentHash h1 = fixture("v1");
  unwrap(co_await refs.set_ref("refs/heads/cas_reject", h1));
  // The ref holds v1 while the call expects v2, so v3 must not be written.
  check(!unwrap(co_await refs.cas_ref("refs/heads/cas_reject", fixture("v2"), fixture("v3"))),
        "!store.cas_ref(\"refs/heads/cas_reject\", h2, h3)");
  // Guards against a store that returns false but has changed the ref all the same.
  check_eq(unwrap(co_await refs.get_ref("refs/heads/cas_reject")), some(h1));
}

awaitable<void> StoreTester::test_list_refs_with_prefix() const {
  const auto& refs = *store.refs;
  const ContentHash hash = fixture("list_test");
  for (const char* name : {"refs/heads/list_main", "refs/heads/list_dev", "refs/tags/list_v1"})
    unwrap(co_await refs.set_ref(name, hash));
  // Two of the three names start with this prefix. Its "list_" part keeps refs of other tests,
  // such as refs/heads/main, out of the count.
  check_eq(unwrap(co_await refs.list_refs("refs/heads/list_")).size(), std::size_t{2});
  check_eq(unwrap(co_await refs.list_refs("refs/tags/list_")).size(), std::size_t{1});
}

awaitable<void> StoreTester::test_delete_ref() const {
  const auto& refs = *store.refs;
  unwrap(co_await refs.set_ref("refs/heads/del_target", fixture("del_test")));
  // Shows that the ref was there, so its absence below is due to the deletion.
  check(unwrap(co_await refs.get_ref("refs/heads/del_target")).has_value(),
        "store.get_ref(\"refs/heads/del_target\").has_value()");
  unwrap(co_await refs.delete_ref("refs/heads/del_target"));
  // Reading a deleted ref must give an empty optional, not an error.
  check(!unwrap(co_await refs.get_ref("refs/heads/del_target")).has_value(),
        "!store.get_ref(\"refs/heads/del_target\").has_value()");
}

namespace {

// One object of every kind but Tree; every link names a hash nothing is stored under.
std::vector<HashedObject> roundtrip_objects() {
  // One link serves all the objects below, so the store has to accept objects whose links lead
  // nowhere.
  const ContentHash link = fixture("roundtrip_test");
  object::ElementObject elem = element("root", {link}, fixture("rt_incl"));
  elem.namespace_uri = "urn:test";
  // The attribute's namespace and prefix are left at their defaults, while the element itself has
  // a namespace; the round trip must keep the two apart.
  elem.attributes.push_back({.local_name = "id", .value = "1"});

  object::CommitObject commit;
  commit.tree = link;
  commit.parents = {link};
  commit.author = {"Alice", std::string(kAuthorEmail)};
  commit.timestamp = utc("2026-03-17T10:30:00Z");
  commit.message = "test";

  object::TagObject tag;
  tag.target = link;
  tag.name = "v1";
  tag.tagger = {"Bob", std::string(kTaggerEmail)};
  tag.timestamp = utc("2026-03-17T10:30:00Z");
  tag.message = "release";

  // Each object has a key of its own, so none can overwrite another. The element's key also
  // differs from its inclusive hash, rt_incl.
  return {
      {fixture("rt_text"), text("hello")},
      {fixture("rt_comment"), object::CommentObject{"a comment"}},
      {fixture("rt_pi"), object::PIObject{"xml-stylesheet", "type=\"text/xsl\""}},
      {fixture("rt_element"), std::move(elem)},
      {fixture("rt_doc"), document(link)},
      {fixture("rt_commit"), std::move(commit)},
      {fixture("rt_tag"), std::move(tag)},
  };
}

}  // namespace

awaitable<void> StoreTester::test_roundtrip_all_object_types() const {
  const auto objects = roundtrip_objects();
  // All seven objects are committed together before the first is read, and the list is kept
  // because the loop compares against it.
  co_await commit_all(*store.objects, objects);
  for (const auto& [hash, expected] : objects) {
    // A missing object fails here with its own message, apart from one that comes back changed.
    const Object stored = present(unwrap(co_await store.objects->get(hash)), texts::kObjectShouldExist);
    check_eq(stored, expected);
  }
}

}  // namespace korvane_repo::store::tests
