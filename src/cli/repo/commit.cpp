#include <fmt/format.h>

#include <map>

#include "cli/handlers.hpp"
#include "cli/repo/author.hpp"
#include "cli/repo/database.hpp"
#include "cli/repo/staging.hpp"
#include "cli/repo/store.hpp"
#include "repo/hash.hpp"
#include "repo/refs.hpp"
#include "repo/timestamp.hpp"

namespace korvane::repo::commit {

namespace {

namespace object = korvane_repo::object;
using staging::ContentHash;
using Entries = std::vector<std::pair<std::string, ContentHash>>;

// working_copy overlaid by the staged rows.
cli::Result<Entries> new_tree_entries(Connection& db, const std::vector<staging::StagedRow>& staged) {
  auto rows = staging::get_working_copy_rows(db);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::map<std::string, ContentHash> tree;
  for (const auto& [path, hash] : *rows) {
    if (!hash) return std::unexpected(cli::Error("doc_hash is not a blob").context("failed to read working_copy row"));
    tree[path] = *hash;
  }
  for (const auto& row : staged) {
    if ((row.action == "add" || row.action == "modify") && row.hash)
      tree[row.path] = *row.hash;
    else if (row.action == "delete")
      tree.erase(row.path);
  }
  return Entries(tree.begin(), tree.end());
}

// Hashes `object` by its XML form and stores it in a transaction of its own.
template <typename T>
boost::asio::awaitable<korvane_repo::error::Result<ContentHash>> put_object(const SqliteStore& store, T value) {
  auto hash = korvane_repo::hash::hash_exclusive(value.to_xml());
  if (!hash) co_return std::unexpected(std::move(hash.error()));
  auto txn = co_await store.transaction();
  if (!txn) co_return std::unexpected(std::move(txn.error()));
  if (auto put = co_await (*txn)->put(*hash, object::Object(std::move(value))); !put)
    co_return std::unexpected(std::move(put.error()));
  if (auto done = co_await (*txn)->commit(); !done) co_return std::unexpected(std::move(done.error()));
  co_return *hash;
}

boost::asio::awaitable<korvane_repo::error::Result<ContentHash>> create_commit(const SqliteStore& store,
                                                                               ContentHash tree, std::string branch,
                                                                               object::Author author,
                                                                               std::string message) {
  auto parent = co_await korvane_repo::refs::get_branch(store, branch);
  if (!parent) co_return std::unexpected(std::move(parent.error()));
  object::CommitObject commit{tree, {}, std::move(author), korvane_repo::timestamp::now(), std::move(message)};
  if (*parent) commit.parents.push_back(**parent);
  auto hash = co_await put_object(store, std::move(commit));
  if (!hash) co_return hash;
  if (auto set = co_await store.set_ref(korvane_repo::refs::branch_ref(branch), *hash); !set)
    co_return std::unexpected(std::move(set.error()));
  if (auto set = co_await store.set_ref(std::string(korvane_repo::refs::kHead), *hash); !set)
    co_return std::unexpected(std::move(set.error()));
  co_return *hash;
}

boost::asio::awaitable<cli::Result<ContentHash>> write_commit(Path db_path, Entries entries, std::string branch,
                                                              object::Author author, std::string message) {
  auto store = open_store(db_path);
  if (!store) co_return std::unexpected(std::move(store.error()));
  std::vector<object::TreeEntry> tree_entries;
  for (const auto& [path, hash] : entries) tree_entries.push_back({path, hash});
  auto tree = co_await put_object(*store, object::TreeObject::new_(std::move(tree_entries)));
  if (!tree) co_return std::unexpected(cli::from(tree.error()).context("failed to build tree"));
  auto commit = co_await create_commit(*store, *tree, std::move(branch), std::move(author), std::move(message));
  if (!commit) co_return std::unexpected(cli::from(commit.error()).context("failed to create commit"));
  co_return *commit;
}

std::string short_id(const ContentHash& hash) { return hash.to_hex().substr(0, 8); }

}  // namespace

cli::Outcome cmd_commit(const cli::Command::Commit& args, cli::Console& console) {
  auto opened = open_current_repo();
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto& [cwd, repo, db] = *opened;
  auto branch = schema::current_branch(db);
  if (!branch) return std::unexpected(std::move(branch.error()));
  auto staged = staging::get_staged_full(db);
  if (!staged) return std::unexpected(std::move(staged.error()));
  if (staged->empty()) return std::unexpected(cli::Error("nothing to commit (staging area is empty)"));
  auto author = resolve_author(args.author, args.email);
  if (!author) return std::unexpected(std::move(author.error()));
  auto entries = new_tree_entries(db, *staged);
  if (!entries) return std::unexpected(std::move(entries.error()));

  auto commit = block_on(write_commit(repo.db, *entries, *branch, std::move(*author), args.message));
  if (!commit) return std::unexpected(std::move(commit.error()));
  console.out << fmt::format("[{} {}] {}\n", *branch, short_id(*commit), args.message);

  auto second = open_cli_db(repo.db);
  if (!second) return std::unexpected(std::move(second.error()));
  if (auto updated = staging::update_working_copy_from_tree(*second, *entries); !updated)
    return std::unexpected(std::move(updated.error()));
  return cli::ExitStatus::Success;
}

}  // namespace korvane::repo::commit
