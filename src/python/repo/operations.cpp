#include "python/repo/operations.hpp"

namespace korvane_py::repo::operations {

namespace {

// Calls `op` with the facade of whichever store the repository holds.
template <typename Op>
auto on_repo(const SharedInner& inner, Op&& op) {
  return std::visit(std::forward<Op>(op), inner->repo);
}

}  // namespace

awaitable<Result<ContentHash>> import_xml(SharedInner inner, std::string xml) {
  co_return co_await on_repo(inner, [&](const auto& r) { return r.import_xml(xml); });
}

awaitable<Result<std::string>> export_xml(SharedInner inner, ContentHash hash) {
  co_return co_await on_repo(inner, [&](const auto& r) { return r.export_xml(hash); });
}

awaitable<Result<ContentHash>> build_tree(SharedInner inner, korvane_repo::repo::PathEntries entries) {
  co_return co_await on_repo(inner, [&](const auto& r) { return r.build_tree(std::move(entries)); });
}

awaitable<Result<ContentHash>> commit(SharedInner inner, std::string branch, ContentHash tree,
                                      korvane_repo::object::Author author, std::string message) {
  co_return co_await on_repo(inner, [&](const auto& r) {
    return r.commit(std::move(branch), tree, std::move(author), std::move(message));
  });
}

awaitable<Result<void>> create_branch(SharedInner inner, std::string name, ContentHash target) {
  co_return co_await on_repo(inner, [&](const auto& r) { return r.create_branch(std::move(name), target); });
}

awaitable<Result<void>> delete_branch(SharedInner inner, std::string name) {
  co_return co_await on_repo(inner, [&](const auto& r) { return r.delete_branch(std::move(name)); });
}

awaitable<Result<korvane_repo::refs::NamedRefs>> list_branches(SharedInner inner) {
  co_return co_await on_repo(inner, [](const auto& r) { return r.list_branches(); });
}

awaitable<Result<void>> create_tag(SharedInner inner, std::string name, ContentHash target,
                                   korvane_repo::object::Author tagger, std::string message) {
  co_return co_await on_repo(inner, [&](const auto& r) {
    return r.create_tag(std::move(name), target, std::move(tagger), std::move(message));
  });
}

awaitable<Result<korvane_repo::refs::NamedRefs>> list_tags(SharedInner inner) {
  co_return co_await on_repo(inner, [](const auto& r) { return r.list_tags(); });
}

awaitable<Result<std::vector<objects::CommitObject>>> log(SharedInner inner, ContentHash from,
                                                          std::optional<std::uint64_t> limit) {
  auto walked = co_await on_repo(
      inner, [&](const auto& r) { return r.history(from, limit); });
  if (!walked) co_return std::unexpected(walked.error());
  std::vector<objects::CommitObject> commits;
  commits.reserve(walked->size());
  for (const auto& entry : *walked) commits.push_back(objects::CommitObject::from(entry.second));
  co_return commits;
}

awaitable<Result<std::vector<korvane_repo::diff::FileChange>>> diff_trees(SharedInner inner, ContentHash a,
                                                                          ContentHash b) {
  co_return co_await on_repo(inner, [&](const auto& r) { return r.diff_trees(a, b); });
}

awaitable<Result<korvane_repo::query::QueryResult>> query(SharedInner inner, std::string xpath,
                                                          korvane_xml::query::QueryMode mode) {
  co_return co_await on_repo(inner, [&](const auto& r) {
    return r.query(std::string(korvane_repo::refs::kHead), std::move(xpath), mode, {});
  });
}

}  // namespace korvane_py::repo::operations
