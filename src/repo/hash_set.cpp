/*
 * Stores hashes by linear probing in a power-of-two table that insert keeps at most half full.
 */
#include "repo/hash_set.hpp"

#include <algorithm>
#include <bit>
#include <functional>
#include <utility>

namespace korvane_repo {

namespace {

bool is_zero(const HashSet::ContentHash& hash) { return hash == HashSet::ContentHash(); }

}  // namespace

// Needs a non-empty table with a free slot, or an absent hash would loop forever; the mask wraps
// the last index to 0.
std::size_t HashSet::probe(const ContentHash& hash) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = std::hash<ContentHash>()(hash) & mask;
  while (!is_zero(slots_[i]) && slots_[i] != hash) i = (i + 1) & mask;
  return i;
}

// At most half full: a probe then meets a free slot after few steps.
void HashSet::reserve(std::size_t count) {
  if (2 * count <= slots_.size()) return;
  std::vector<ContentHash> old = std::exchange(slots_, std::vector<ContentHash>(std::bit_ceil(std::max<std::size_t>(64, 2 * count))));
  for (const auto& hash : old)
    if (!is_zero(hash)) slots_[probe(hash)] = hash;
}

bool HashSet::insert(const ContentHash& hash) {
  if (is_zero(hash)) return !std::exchange(has_zero_, true);
  // Asks for twice the need, so rehashes stay rare: the 33rd hash in 64 slots calls reserve(66),
  // giving 256.
  if (2 * (count_ + 1) > slots_.size()) reserve(2 * (count_ + 1));
  ContentHash& slot = slots_[probe(hash)];
  if (!is_zero(slot)) return false;
  slot = hash;
  ++count_;
  return true;
}

bool HashSet::contains(const ContentHash& hash) const {
  if (is_zero(hash)) return has_zero_;
  // On an empty table, probe's size() - 1 would wrap around.
  return !slots_.empty() && !is_zero(slots_[probe(hash)]);
}

}  // namespace korvane_repo
