/*
 * Builds the values that the conformance tests put and expect, and wraps the store calls they
 * repeat. The builders give equal values for equal arguments, so a test can rebuild an expected
 * object instead of keeping it. The asynchronous steps open a transaction, query the index or
 * drain a walk; the errors they unwrap end the test through checks.hpp. check_walked_once then
 * judges a collected walk.
 */
#include "repo/store/conformance/fixtures.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <set>

#include "repo/store/conformance/checks.hpp"

namespace korvane_repo::store::tests {

ContentHash fixture(std::string_view name) { return ContentHash::from_canonical(name); }

Object text(std::string content) { return object::TextObject{std::move(content)}; }

object::ElementObject element(std::string local_name, std::vector<ContentHash> children, ContentHash inclusive) {
  object::ElementObject out;
  out.local_name = std::move(local_name);
  out.children = std::move(children);
  out.inclusive_hash = inclusive;
  return out;
}

Object document(ContentHash root) { return object::DocumentObject{root, {}}; }

timestamp::Timestamp utc(std::string_view text) {
  const auto parsed = timestamp::parse_rfc3339(text);
  if (!parsed) fail(fmt::format(fmt::runtime(texts::kBadTimestamp), text, timestamp::message(parsed.error())));
  return *parsed;
}

std::vector<Object> one_of_each_kind() {
  // A single hash serves for all links and for the element's inclusive hash; no object is built
  // for it here, so these objects have links without a target in the list.
  const ContentHash link = fixture("kind_link");
  const object::Author author{"Kind", "kind@example.com"};
  std::vector<Object> out;
  out.emplace_back(element("kind", {link}, link));
  out.emplace_back(text("kind"));
  out.emplace_back(object::CommentObject{"kind"});
  out.emplace_back(object::PIObject{"kind", std::nullopt});
  out.emplace_back(document(link));
  out.emplace_back(object::TreeObject::new_({{"kind.xml", link}}));
  out.emplace_back(object::CommitObject{link, {}, author, utc("2026-03-17T10:30:00Z"), "kind"});
  out.emplace_back(object::TagObject{link, "kind", author, utc("2026-03-17T10:30:00Z"), "kind"});
  return out;
}

// Takes the list by value so that the objects can be moved into the puts; a caller passing a named
// list keeps its own copy to compare with. A hash listed twice is put twice, in list order, as
// test_later_put_wins needs.
awaitable<void> commit_all(const ObjectStore& store, std::vector<HashedObject> objects) {
  auto tx = unwrap(co_await store.transaction());
  for (auto& [hash, object] : objects) unwrap(co_await tx->put(hash, std::move(object)));
  unwrap(co_await tx->commit());
}

awaitable<std::optional<ContentHash>> indexed(const ObjectStore& store, ContentHash inclusive) {
  const auto found = unwrap(co_await store.get_by_inclusive_hash(inclusive));
  if (!found) co_return std::nullopt;
  co_return found->first;
}

awaitable<std::vector<HashedObject>> subtree_pairs(const ObjectStore& store, ContentHash root) {
  // The stream ends when next() gives an empty optional, which is distinct from an item that holds
  // an error.
  auto stream = store.subtree(root);
  std::vector<HashedObject> out;
  while (auto item = co_await stream->next()) out.push_back(unwrap(std::move(*item)));
  co_return out;
}

void check_walked_once(const std::vector<HashedObject>& walked, const std::vector<HashedObject>& put,
                       std::string_view message) {
  // The sets drop repeats and serve only to choose the message; the sizes compared at the end
  // decide. With A and B put and A, B, B walked, neither difference has entries, so `message`
  // stands and 3 against 2 fails.
  std::set<ContentHash> yielded;
  for (const auto& [hash, object] : walked) yielded.insert(hash);
  std::set<ContentHash> expected;
  for (const auto& [hash, object] : put) expected.insert(hash);
  std::vector<std::string> missing;
  for (const auto& hash : expected)
    if (!yielded.contains(hash)) missing.push_back(hash.to_prefixed());
  std::vector<std::string> strays;
  for (const auto& hash : yielded)
    if (!expected.contains(hash)) strays.push_back(hash.to_prefixed());
  std::string found(message);
  // Missing objects take precedence: a walk with both missing and stray hashes reports only the
  // missing ones.
  if (!missing.empty()) {
    found = fmt::format(fmt::runtime(texts::kWalkMissed), missing.size(), expected.size(), fmt::join(missing, ", "));
  } else if (!strays.empty()) {
    found = fmt::format(fmt::runtime(texts::kWalkStrays), fmt::join(strays, ", "));
  }
  check_eq(walked.size(), put.size(), found);
}

awaitable<std::vector<SubtreeItem>> subtree_items(const ObjectStore& store, ContentHash root) {
  auto stream = store.subtree(root);
  std::vector<SubtreeItem> out;
  while (auto item = co_await stream->next()) out.push_back(std::move(*item));
  co_return out;
}

}  // namespace korvane_repo::store::tests
