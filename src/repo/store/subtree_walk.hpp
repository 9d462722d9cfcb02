// The depth-first subtree walk that the memory and SQLite stores return from
// subtree.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "repo/model/hash_table.hpp"
#include "repo/store/store.hpp"

namespace korvane_repo::store {

// Appends to `out` the hashes an object links to: children, document root
// then prologue, tree entries, commit tree then parents, tag target.
void append_links(const Object& object, std::vector<ContentHash>& out);

// The walk's order, apart from fetching: a stack of hashes to visit and the
// set of hashes already visited.
class WalkOrder {
 public:
  explicit WalkOrder(ContentHash root) : stack_{root} {}

  // The next hash to fetch, hashes already visited skipped; none at the end.
  std::optional<ContentHash> next_hash();
  // Pushes the links of the object just fetched (children, document root
  // then prologue, tree entries, commit tree then parents, tag target).
  void push_links(const Object& object);
  // Ends the walk.
  void stop() { stack_.clear(); }

 private:
  std::vector<ContentHash> stack_;
  HashSet visited_;
};

// Fetches one object at a time through `store.get`, pushes its links
// (children, document root then prologue, tree entries, commit tree then
// parents, tag target) and yields it; hashes already visited are skipped. A
// failed or empty get yields that error (NotFound for an absent object) and
// ends the stream. The stream refers to `store` and must not outlive it.
std::unique_ptr<SubtreeStream> subtree_walk(const ObjectStore& store, ContentHash root);

}  // namespace korvane_repo::store
