#include "repo/store/conformance/fixtures.hpp"

#include <fmt/format.h>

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

awaitable<void> commit_all(const ObjectStore& store, std::vector<HashedObject> objects) {
  auto tx = unwrap(co_await store.transaction());
  for (auto& [hash, object] : objects) unwrap(co_await tx->put(hash, std::move(object)));
  unwrap(co_await tx->commit());
}

awaitable<std::vector<HashedObject>> subtree_pairs(const ObjectStore& store, ContentHash root) {
  auto stream = store.subtree(root);
  std::vector<HashedObject> out;
  while (auto item = co_await stream->next()) out.push_back(unwrap(std::move(*item)));
  co_return out;
}

awaitable<std::vector<SubtreeItem>> subtree_items(const ObjectStore& store, ContentHash root) {
  auto stream = store.subtree(root);
  std::vector<SubtreeItem> out;
  while (auto item = co_await stream->next()) out.push_back(std::move(*item));
  co_return out;
}

}  // namespace korvane_repo::store::tests
