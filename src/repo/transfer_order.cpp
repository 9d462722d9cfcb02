/*
 * Keeps objects in chunks in the order they were first added, with an index from hash to position,
 * and works out an order for sending them in which linked objects come first. The index serves
 * both lookups by hash and the walk along links, which passes over links to objects outside the
 * set.
 */
#include "repo/transfer_order.hpp"

#include <ranges>
#include <utility>

#include "repo/store/subtree_walk.hpp"

namespace korvane_repo::sync {

void TransferSet::add(ContentHash hash, object::Object object) {
  // A hash added again keeps its first position; only its object is replaced.
  const auto [found, added] = index_.try_emplace(hash, size_);
  if (!added) {
    slot(*this, found->second).second = std::move(object);
    return;
  }
  if (size_ % kChunk == 0) chunks_.emplace_back().reserve(kChunk);
  chunks_.back().emplace_back(hash, std::move(object));
  ++size_;
}

const object::Object* TransferSet::find(const ContentHash& hash) const {
  const auto found = index_.find(hash);
  return found == index_.end() ? nullptr : &at(found->second).second;
}

std::vector<TransferSet::Position> TransferSet::children_first() const {
  enum class State : std::uint8_t { New, Open, Placed };
  std::vector<State> state(size_, State::New);
  std::vector<Position> order;
  order.reserve(size_);
  // (position, links already pushed)
  std::vector<std::pair<Position, bool>> stack;
  std::vector<ContentHash> links;
  for (Position start = 0; start < size_; ++start) {
    if (state[start] != State::New) continue;
    stack.emplace_back(start, false);
    while (!stack.empty()) {
      const auto [next, expanded] = stack.back();
      stack.pop_back();
      if (expanded) {
        state[next] = State::Placed;
        order.push_back(next);
        continue;
      }
      // Two parents can push the same object before it is opened. If A links to B and C, and B to
      // C, C is pushed twice; the order is C, B, A and the second C is dropped here.
      if (state[next] != State::New) continue;
      state[next] = State::Open;
      stack.emplace_back(next, true);
      links.clear();
      store::append_links(at(next).second, links);
      // Pushed last to first, so the first link is placed first.
      for (const auto& link : std::views::reverse(links))
        if (const auto found = index_.find(link); found != index_.end() && state[found->second] == State::New)
          stack.emplace_back(found->second, false);
    }
  }
  return order;
}

}  // namespace korvane_repo::sync
