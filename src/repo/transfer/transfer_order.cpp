/*
 * Keeps objects by hash and puts them in an order where each follows the objects it links to.
 * TransferSet holds the whole set and sorts it with a depth-first walk, while ChildrenFirstQueue
 * sorts as objects arrive, counting for each the links that have not gone out. What the queue
 * cannot let out ends in take_waiting, which hands it to a TransferSet, so links to absent objects
 * and cycles do not block it.
 */
#include "repo/transfer/transfer_order.hpp"

#include <ranges>
#include <utility>

#include "repo/store/subtree_walk.hpp"

namespace korvane_repo::sync {

void TransferSet::add(ContentHash hash, object::Object object) {
  const auto [found, added] = index_.try_emplace(hash, size_);
  if (!added) {
    slot(*this, found->second).second = std::move(object);
    return;
  }
  // A new chunk starts at each multiple of kChunk: position 4096 becomes chunks_[1][0]. The
  // reserve keeps later additions from moving pairs already in the chunk.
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
      // One position can be stacked by several parents before it is opened. If A links to B and C,
      // and B to C, C is stacked twice; the second copy is dropped here and the order is C, B, A.
      if (state[next] != State::New) continue;
      state[next] = State::Open;
      // Goes under its links, so it is popped again only after they are placed.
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

void ChildrenFirstQueue::add(ContentHash hash, object::Object object, std::vector<HashedObject>& out) {
  if (out_.contains(hash) || waiting_.contains(hash)) return;
  links_.clear();
  store::append_links(object, links_);
  std::size_t due = 0;
  for (const auto& link : links_) {
    if (out_.contains(link)) continue;
    // A link listed twice counts twice and gets two waiter entries, so release takes both off
    // again.
    ++due;
    const auto [first, added] = first_waiter_.try_emplace(link, kNone);
    // The new waiter becomes the head of the link's chain and points to the former head, or to
    // kNone if it is the first.
    waiters_.push_back(Waiter{hash, first->second});
    first->second = static_cast<std::uint32_t>(waiters_.size() - 1);
  }
  if (due == 0) {
    release(hash, std::move(object), out);
    return;
  }
  waiting_.emplace(hash, Waiting{std::move(object), due});
}

// Lets `hash` out, then each waiter whose last due link it was, and so on.
void ChildrenFirstQueue::release(ContentHash hash, object::Object object, std::vector<HashedObject>& out) {
  // A work list instead of recursion, so a long chain of waiting parents does not deepen the call
  // stack.
  std::vector<HashedObject> freed;
  freed.emplace_back(hash, std::move(object));
  while (!freed.empty()) {
    out.push_back(std::move(freed.back()));
    freed.pop_back();
    const ContentHash gone = out.back().first;
    out_.insert(gone);
    const auto chain = first_waiter_.find(gone);
    if (chain == first_waiter_.end()) continue;
    for (std::uint32_t at = chain->second; at != kNone; at = waiters_[at].next) {
      const auto waiting = waiting_.find(waiters_[at].hash);
      if (waiting == waiting_.end() || --waiting->second.links_due > 0) continue;
      freed.emplace_back(waiting->first, std::move(waiting->second.object));
      waiting_.erase(waiting);
    }
    // No later waiter can join this chain, since add skips links already in out_.
    first_waiter_.erase(chain);
  }
}

std::vector<HashedObject> ChildrenFirstQueue::take_waiting() {
  TransferSet rest;
  for (auto& [hash, waiting] : waiting_) rest.add(hash, std::move(waiting.object));
  waiting_.clear();
  std::vector<HashedObject> ordered;
  ordered.reserve(rest.size());
  for (const auto position : rest.children_first()) ordered.push_back(rest.take(position));
  return ordered;
}

}  // namespace korvane_repo::sync
