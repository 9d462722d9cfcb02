/*
 * Builds a commit directly through the repository library: it opens the SQLite store, imports one
 * small document, points every given path at it and commits the resulting tree on the branch.
 */
#include "support/raw_commit.hpp"

#include <gtest/gtest.h>

#include "repo/documents/import.hpp"
#include "repo/repo.hpp"
#include "repo/runtime/runtime.hpp"
#include "repo/store/sqlite/sqlite.hpp"

namespace korvane_test {

void commit_raw_branch(const std::string& db, const std::string& branch, const std::vector<std::string>& paths,
                       const std::string& message) {
  using namespace korvane_repo;
  auto store = store::sqlite::SqliteStore::open(db);
  ASSERT_TRUE(store);
  repo::Repo<store::sqlite::SqliteStore> repo(std::move(*store));
  // The lambda captures by reference, which holds because block_on finishes the coroutine within
  // this statement.
  runtime::block_on([&]() -> boost::asio::awaitable<void> {
    auto doc = co_await import::import_xml(repo.store(), "<e/>");
    // EXPECT is used here because ASSERT contains a plain return, which a coroutine does not
    // allow.
    EXPECT_TRUE(doc);
    repo::PathEntries entries;
    for (const auto& path : paths) entries.emplace_back(path, *doc);
    auto tree = co_await repo.build_tree(std::move(entries));
    EXPECT_TRUE(tree);
    object::Author author{"Eve", "eve@example.org"};
    auto commit = co_await repo.commit(branch, *tree, std::move(author), message);
    EXPECT_TRUE(commit);
  }());
}

}  // namespace korvane_test
