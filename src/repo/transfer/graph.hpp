// The commit graph of an object store: breadth-first history, parents, and
// the meeting point of two histories. Each reads through the store's
// `read_walk`, writes nothing, keeps nothing between calls.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "repo/model/object.hpp"
#include "repo/store/store.hpp"

namespace korvane_repo::graph {

using boost::asio::awaitable;
using error::Result;
using korvane_xml::hash::ContentHash;

using HistoryEntry = std::pair<ContentHash, object::CommitObject>;

// The commits reachable from `start`, breadth-first, parents in stored order,
// each once; at most `limit` of them, with no object read after the last one
// listed. Non-commits are skipped. A missing object fails with NotFound.
awaitable<Result<std::vector<HistoryEntry>>> walk_history(const store::ObjectStore& store, ContentHash start,
                                                          std::optional<std::uint64_t> limit);

// The commit's parents in stored order; empty for any other kind. A missing
// object fails with NotFound.
awaitable<Result<std::vector<ContentHash>>> get_commit_parents(const store::ObjectStore& store, ContentHash hash);

// The first commit that both `a` and `b` reach, searching from both sides in
// turn (a first); none when the histories never meet. This is where the two
// searches meet, not necessarily the nearest common ancestor.
awaitable<Result<std::optional<ContentHash>>> common_ancestor(const store::ObjectStore& store, ContentHash a,
                                                              ContentHash b);

// Whether `target` is `from` or one of its ancestors, by a breadth-first walk
// from `from` that stops as soon as it meets `target`.
awaitable<Result<bool>> is_ancestor(const store::ObjectStore& store, ContentHash target, ContentHash from);

}  // namespace korvane_repo::graph
