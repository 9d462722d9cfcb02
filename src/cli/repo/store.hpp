// The object store of a repository database, as the command line opens it.
#pragma once

#include "cli/error.hpp"
#include "cli/repo/database.hpp"
#include "repo/store/sqlite/sqlite.hpp"

namespace korvane::repo {

using korvane_repo::store::sqlite::SqliteStore;

// Opens (creating when missing) the object store in the database file `db`;
// the store's own error is the cause.
inline cli::Result<SqliteStore> open_store(const Path& db) {
  auto store = SqliteStore::open(db.string());
  if (!store) return std::unexpected(cli::from(store.error()));
  return std::move(*store);
}

}  // namespace korvane::repo
