// The objects a transfer writes, kept in one array with a flat index by hash,
// and the order they go in: each after the objects of the set it links to.
#pragma once

#include <cstdint>
#include <vector>

#include "repo/model/hash_table.hpp"
#include "repo/store/store.hpp"

namespace korvane_repo::sync {

using korvane_xml::hash::ContentHash;
using store::HashedObject;

class TransferSet {
 public:
  using Position = std::uint32_t;

  // Adds the pair; a hash already held keeps its place and takes the later object.
  void add(ContentHash hash, object::Object object);
  std::size_t size() const { return size_; }
  bool contains(const ContentHash& hash) const { return index_.contains(hash); }
  // The object held under `hash`, or null.
  const object::Object* find(const ContentHash& hash) const;
  const HashedObject& at(Position position) const;

  // Every position, each after the positions of the objects it links to
  // (children in their own order), depth first from the first object added,
  // then from each object not placed yet. A link back into an object being
  // placed (a cycle) is passed over.
  std::vector<Position> children_first() const;

  // The pair at `position`, moved out.
  HashedObject take(Position position);

 private:
  static constexpr Position kChunk = 4096;
  // The pair at `position`, as const as `self`.
  template <class Self>
  static auto& slot(Self& self, Position position) {
    return self.chunks_[position / kChunk][position % kChunk];
  }

  // Filled chunk by chunk, so that growing moves nothing already held.
  std::vector<std::vector<HashedObject>> chunks_;
  Position size_ = 0;
  HashMap<Position> index_;
};

// Objects handed over one by one in any order (a subtree stream's), let out
// each once every object it links to has gone out: what goes out is in
// children-first order as it comes, and an object waits only while its links
// have not all come yet.
class ChildrenFirstQueue {
 public:
  // Takes the pair, and appends to `out` every pair now free to go. A hash
  // taken before is passed over.
  void add(ContentHash hash, object::Object object, std::vector<HashedObject>& out);
  // The pairs still waiting (a link never handed over, or links that go
  // round), in TransferSet::children_first order among themselves.
  std::vector<HashedObject> take_waiting();

 private:
  struct Waiting {
    object::Object object;
    std::size_t links_due = 0;
  };
  // One object waiting on a link; `next` chains those waiting on the same one.
  struct Waiter {
    ContentHash hash;
    std::uint32_t next;
  };
  static constexpr std::uint32_t kNone = ~std::uint32_t{0};

  void release(ContentHash hash, object::Object object, std::vector<HashedObject>& out);

  HashSet out_;
  HashMap<Waiting> waiting_;
  // Link hash -> first of the waiters on it in `waiters_`.
  HashMap<std::uint32_t> first_waiter_;
  std::vector<Waiter> waiters_;
  std::vector<ContentHash> links_;
};

inline const HashedObject& TransferSet::at(Position position) const { return slot(*this, position); }

inline HashedObject TransferSet::take(Position position) { return std::move(slot(*this, position)); }

}  // namespace korvane_repo::sync
