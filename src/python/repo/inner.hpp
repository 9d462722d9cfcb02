// The opened store of one Python repository object, shared by the blocking
// and the asyncio classes.
#pragma once

#include <memory>
#include <variant>

#include "repo/repo.hpp"
#include "repo/store/memory/memory.hpp"
#include "repo/store/sqlite/sqlite.hpp"

namespace korvane_py::repo::inner {

using MemoryRepo = korvane_repo::repo::Repo<korvane_repo::store::memory::MemoryStore>;
using SqliteRepo = korvane_repo::repo::Repo<korvane_repo::store::sqlite::SqliteStore>;

// One facade over the store the repository object opened. Operations in
// flight hold a reference, so the store stays open until the last ends.
struct RepoInner {
  std::variant<MemoryRepo, SqliteRepo> repo;
};

using SharedInner = std::shared_ptr<const RepoInner>;

}  // namespace korvane_py::repo::inner
