// The repository of a repository database, as the command line opens it: the
// facade over its object store.
#pragma once

#include "cli/error.hpp"
#include "cli/repo/database.hpp"
#include "repo/repo.hpp"
#include "repo/store/sqlite/sqlite.hpp"

namespace korvane::repo {

using korvane_repo::store::sqlite::SqliteStore;
using Repository = korvane_repo::repo::Repo<SqliteStore>;

// Opens (creating when missing) the object store in the database file `db`
// behind the repository facade; the store's own error is the cause.
inline cli::Result<Repository> open_repo(const Path& db) {
  auto store = SqliteStore::open(db.string());
  if (!store) return std::unexpected(cli::from(store.error()));
  return Repository(std::move(*store));
}

}  // namespace korvane::repo
