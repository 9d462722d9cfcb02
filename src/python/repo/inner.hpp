// The opened store of one Python repository object, shared by the blocking
// and the asyncio classes, and the runtime of every blocking call.
#pragma once

#include <memory>
#include <variant>

#include "repo/repo.hpp"
#include "repo/runtime.hpp"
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

// The runtime of every blocking repository call, built on first use and never
// shut down (its threads live until the process ends).
korvane_repo::runtime::Runtime& get_runtime();

// The asyncio bridge's own runtime, made and kept the same way.
korvane_repo::runtime::Runtime& bridge_runtime();

}  // namespace korvane_py::repo::inner
