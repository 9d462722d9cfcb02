#include "repo/repo.hpp"

#include "repo/hash.hpp"
#include "repo/timestamp.hpp"

namespace korvane_repo::repo::ops {

namespace {

// One transaction holding exactly this one put.
awaitable<Result<void>> store_object(const store::ObjectStore& objects, ContentHash id, object::Object object) {
  auto tx = co_await objects.transaction();
  if (!tx) co_return std::unexpected(std::move(tx.error()));
  auto put = co_await (*tx)->put(id, std::move(object));
  if (!put) co_return put;
  co_return co_await (*tx)->commit();
}

// Hashes the record, stores it and returns its id.
template <typename Record>
awaitable<Result<ContentHash>> store_record(const store::ObjectStore& objects, Record record) {
  auto id = hash::object_id(record);
  if (!id) co_return std::unexpected(std::move(id.error()));
  auto stored = co_await store_object(objects, *id, object::Object(std::move(record)));
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  co_return *id;
}

// The object under `hash`, which must exist.
awaitable<Result<object::Object>> fetch(const store::ObjectStore& objects, ContentHash hash) {
  auto found = co_await objects.get(hash);
  if (!found) co_return std::unexpected(std::move(found.error()));
  if (!*found) co_return std::unexpected(error::Error::not_found(hash));
  co_return std::move(**found);
}

}  // namespace

awaitable<Result<ContentHash>> build_tree(const store::ObjectStore& objects, PathEntries entries) {
  std::vector<object::TreeEntry> tree_entries;
  tree_entries.reserve(entries.size());
  for (auto& [path, document] : entries) tree_entries.push_back({std::move(path), document});
  co_return co_await store_record(objects, object::TreeObject::new_(std::move(tree_entries)));
}

awaitable<Result<ContentHash>> commit(const store::ObjectStore& objects, const store::RefStore& refs,
                                      std::string branch, ContentHash tree, object::Author author,
                                      std::string message) {
  auto tip = co_await refs::get_branch(refs, branch);
  if (!tip) co_return std::unexpected(std::move(tip.error()));
  object::CommitObject record{.tree = tree,
                              .author = std::move(author),
                              .timestamp = timestamp::now(),
                              .message = std::move(message)};
  if (*tip) record.parents.push_back(**tip);
  auto id = co_await store_record(objects, std::move(record));
  if (!id) co_return id;
  auto moved = co_await refs.set_ref(refs::branch_ref(branch), *id);
  if (!moved) co_return std::unexpected(std::move(moved.error()));
  auto head = co_await refs::set_head(refs, *id);
  if (!head) co_return std::unexpected(std::move(head.error()));
  co_return id;
}

awaitable<Result<void>> create_tag(const store::ObjectStore& objects, const store::RefStore& refs, std::string name,
                                   ContentHash target, object::Author tagger, std::string message) {
  std::string ref = refs::tag_ref(name);
  object::TagObject record{.target = target,
                           .name = std::move(name),
                           .tagger = std::move(tagger),
                           .timestamp = timestamp::now(),
                           .message = std::move(message)};
  auto id = co_await store_record(objects, std::move(record));
  if (!id) co_return std::unexpected(std::move(id.error()));
  co_return co_await refs.set_ref(std::move(ref), *id);
}

awaitable<Result<void>> create_branch(const store::RefStore& refs, std::string name, ContentHash target) {
  co_return co_await refs.set_ref(refs::branch_ref(name), target);
}

awaitable<Result<void>> delete_branch(const store::RefStore& refs, std::string name) {
  co_return co_await refs.delete_ref(refs::branch_ref(name));
}

awaitable<Result<std::vector<diff::FileChange>>> diff_trees(const store::ObjectStore& objects, ContentHash a,
                                                            ContentHash b) {
  auto old_object = co_await fetch(objects, a);
  if (!old_object) co_return std::unexpected(std::move(old_object.error()));
  auto new_object = co_await fetch(objects, b);
  if (!new_object) co_return std::unexpected(std::move(new_object.error()));
  const auto* old_tree = old_object->as<object::TreeObject>();
  const auto* new_tree = new_object->as<object::TreeObject>();
  if (!old_tree || !new_tree) co_return std::unexpected(error::Error::invalid_object("expected Tree object"));
  co_return diff::diff_trees(*old_tree, *new_tree);
}

}  // namespace korvane_repo::repo::ops
