/*
 * Maps branch and tag names to full ref names by adding a prefix, and leaves reading, writing and
 * listing to the store passed in. The listings go through one helper that cuts the prefix off
 * again. The store is held by reference across suspension, so it has to outlive each awaited call.
 */
#include "repo/store/refs.hpp"

namespace korvane_repo::refs {

namespace {

// Lists the refs under `prefix` and cuts it off each name that begins with
// it byte for byte; any other name is kept whole.
awaitable<Result<NamedRefs>> list_under(const store::RefStore& store, std::string_view prefix) {
  auto listed = co_await store.list_refs(std::string(prefix));
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  for (auto& [name, hash] : *listed) {
    // "refs/heads/main" becomes "main". The check keeps erase() from cutting into a name without
    // the prefix.
    if (name.starts_with(prefix)) name.erase(0, prefix.size());
  }
  co_return std::move(*listed);
}

}  // namespace

std::string branch_ref(std::string_view name) { return std::string(kHeadsPrefix).append(name); }

std::string tag_ref(std::string_view name) { return std::string(kTagsPrefix).append(name); }

// `name` is taken by value so that it stays alive while the coroutine is suspended.
awaitable<Result<std::optional<ContentHash>>> get_branch(const store::RefStore& store, std::string name) {
  co_return co_await store.get_ref(branch_ref(name));
}

awaitable<Result<void>> set_head(const store::RefStore& store, ContentHash commit) {
  co_return co_await store.set_ref(std::string(kHead), commit);
}

awaitable<Result<std::optional<ContentHash>>> resolve_head(const store::RefStore& store) {
  co_return co_await store.get_ref(std::string(kHead));
}

awaitable<Result<NamedRefs>> list_branches(const store::RefStore& store) {
  co_return co_await list_under(store, kHeadsPrefix);
}

awaitable<Result<NamedRefs>> list_tags(const store::RefStore& store) {
  co_return co_await list_under(store, kTagsPrefix);
}

}  // namespace korvane_repo::refs
