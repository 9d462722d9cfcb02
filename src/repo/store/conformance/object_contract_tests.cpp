// Deterministic tests of what a store keeps: committed objects through a later
// rollback, the index entry of the later element, large contents, non-ASCII
// paths and repeated links.
#include <fmt/format.h>

#include <algorithm>

#include "repo/store/conformance/checks.hpp"
#include "repo/store/conformance/fixtures.hpp"
#include "repo/store/conformance/store_tester.hpp"

namespace korvane_repo::store::tests {

namespace {

// Sizes in bytes of the large contents: 1 KiB, 64 KiB and 3 MiB.
constexpr std::size_t kLargeSizes[] = {std::size_t{1} << 10, std::size_t{64} << 10, std::size_t{3} << 20};

// Committed objects that a later transaction puts again.
std::vector<HashedObject> kept_fixtures() {
  return pairs(HashedObject(fixture("kept_same"), text("committed")),
               HashedObject(fixture("kept_changed"), text("committed, then put again")),
               HashedObject(fixture("kept_elem"), element("kept", {}, fixture("kept_incl"))));
}

awaitable<void> check_kept(const ObjectStore& objects, std::string_view phase) {
  for (const auto& [hash, expected] : kept_fixtures())
    check_eq(unwrap(co_await objects.get(hash)), std::optional(expected), formatted(texts::kKeptObject, phase));
  check_eq(co_await indexed(objects, fixture("kept_incl")), std::optional(fixture("kept_elem")),
           formatted(texts::kKeptIndex, phase));
}

// About `bytes` bytes of one-, two-, three- and four-byte characters, whole characters only.
std::string multibyte_text(std::size_t bytes) {
  constexpr std::string_view kUnit = "a\u00e9\u20ac\U0001D11E";
  std::string out;
  out.reserve(bytes + kUnit.size());
  while (out.size() < bytes) out += kUnit;
  return out;
}

// A text, a comment, a processing instruction and an element whose name,
// attribute name and attribute value are each `content`.
std::vector<HashedObject> large_objects(const std::string& content) {
  object::ElementObject e = element(content, {}, fixture(fmt::format("large_incl_{}", content.size())));
  e.attributes.push_back({.local_name = content, .value = content});
  std::vector<HashedObject> out;
  const auto add = [&](std::string_view kind, Object object) {
    out.emplace_back(fixture(fmt::format("large_{}_{}", kind, content.size())), std::move(object));
  };
  add("text", text(content));
  add("comment", object::CommentObject{content});
  add("pi", object::PIObject{"large", content});
  add("element", std::move(e));
  return out;
}

// Fails unless `found` equals `expected`, saying how without showing either.
void check_large(const std::optional<Object>& found, const Object& expected, std::size_t size) {
  const auto kind = object::kind_name(expected.kind());
  if (!found) fail(formatted(texts::kLargeMissing, kind, size));
  if (*found == expected) return;
  const std::string got = found->debug();
  const std::string want = expected.debug();
  const auto differ = std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin();
  fail(formatted(texts::kLargeChanged, kind, size, got.size(), want.size(), differ));
}

struct Described {
  std::string_view what;
  HashedObject pair;
};

// A tree with a path in NFC and its NFD twin among non-ASCII paths; an element,
// a document and a commit each linking one object several times.
std::vector<Described> linked_objects() {
  const ContentHash twin = fixture("links_twin");
  const ContentHash other = fixture("links_other");
  object::ElementObject repeated = element("links", {twin, twin, other, twin}, fixture("links_incl"));
  object::CommitObject commit{twin, {twin, twin}, {"Links", "links@example.com"}, utc("2026-03-17T10:30:00Z"), "m"};
  std::vector<object::TreeEntry> entries = {{"caf\u00e9.xml", twin},
                                            {"cafe\u0301.xml", other},
                                            {"\u00c5ngstr\u00f6m/\u00f6.xml", twin},
                                            {"\u65e5\u672c/\u6587\u66f8.xml", twin},
                                            {"clef \U0001D11E.xml", other}};
  std::vector<Described> out;
  out.push_back({"tree with non-ASCII paths", {fixture("links_tree"), object::TreeObject::new_(std::move(entries))}});
  out.push_back({"element with repeated children", {fixture("links_elem"), std::move(repeated)}});
  out.push_back({"document with a repeated prologue", {fixture("links_doc"), object::DocumentObject{twin, {other, other}}}});
  out.push_back({"commit with a repeated parent", {fixture("links_commit"), std::move(commit)}});
  return out;
}

}  // namespace

awaitable<void> StoreTester::test_rollback_keeps_committed_objects() const {
  const auto& objects = *store.objects;
  co_await commit_all(objects, kept_fixtures());
  auto tx = unwrap(co_await objects.transaction());
  for (auto& [hash, object] : kept_fixtures()) unwrap(co_await tx->put(hash, std::move(object)));
  unwrap(co_await tx->put(fixture("kept_changed"), text("rolled back")));
  co_await check_kept(objects, texts::kNotYetCommitted);
  unwrap(co_await tx->rollback());
  co_await check_kept(objects, texts::kRolledBack);
}

awaitable<void> StoreTester::test_index_follows_the_later_element() const {
  const auto& objects = *store.objects;
  const ContentHash inclusive = fixture("later_incl");
  co_await commit_all(objects, pairs(HashedObject(fixture("earlier_elem"), element("e", {}, inclusive))));
  co_await commit_all(objects, pairs(HashedObject(fixture("later_elem"), element("l", {}, inclusive))));
  check_eq(co_await indexed(objects, inclusive), std::optional(fixture("later_elem")), texts::kIndexKeptFirst);
}

awaitable<void> StoreTester::test_large_contents() const {
  const auto& objects = *store.objects;
  for (const std::size_t size : kLargeSizes) {
    const auto large = large_objects(multibyte_text(size));
    co_await commit_all(objects, large);
    for (const auto& [hash, expected] : large) check_large(unwrap(co_await objects.get(hash)), expected, size);
  }
}

awaitable<void> StoreTester::test_roundtrip_paths_and_repeated_links() const {
  const auto& objects = *store.objects;
  const auto described = linked_objects();
  std::vector<HashedObject> puts;
  for (const auto& d : described) puts.push_back(d.pair);
  co_await commit_all(objects, std::move(puts));
  for (const auto& [what, pair] : described)
    check_eq(unwrap(co_await objects.get(pair.first)), std::optional(pair.second), formatted(texts::kLinksChanged, what));
}

}  // namespace korvane_repo::store::tests
