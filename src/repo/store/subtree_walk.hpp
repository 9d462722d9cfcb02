// The depth-first subtree walk that the memory and SQLite stores return from
// subtree.
#pragma once

#include <memory>

#include "repo/store/store.hpp"

namespace korvane_repo::store {

// Fetches one object at a time through `store.get`, pushes its links
// (children, document root then prologue, tree entries, commit tree then
// parents, tag target) and yields it; hashes already visited are skipped. A
// failed or empty get yields that error (NotFound for an absent object) and
// ends the stream. The stream refers to `store` and must not outlive it.
std::unique_ptr<SubtreeStream> subtree_walk(const ObjectStore& store, ContentHash root);

}  // namespace korvane_repo::store
