/*
 * Finds hashes by linear probing over a power-of-two slot array, while the objects sit in separate
 * blocks that growth leaves alone. Entries are never removed, so a probe may stop at the first
 * free slot.
 */
#include "repo/object_table.hpp"

#include <functional>

namespace korvane_repo {

std::size_t ObjectTable::probe(const ContentHash& hash) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = std::hash<ContentHash>()(hash) & mask;
  while (slots_[i].at != 0 && slots_[i].hash != hash) i = (i + 1) & mask;
  return i;
}

// At most half full: a probe then meets a free slot after few steps.
void ObjectTable::grow() {
  const std::size_t size = slots_.empty() ? 64 : 2 * slots_.size();
  const std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(size));
  for (const Slot& slot : old)
    if (slot.at != 0) slots_[probe(slot.hash)] = slot;
}

std::pair<std::optional<ObjectTable::Object>*, bool> ObjectTable::try_add(const ContentHash& hash) {
  // Growing must precede the probe, because it replaces the slots. With 32 entries in 64 slots, 2
  // * 33 exceeds 64 and the next call doubles them, even for a known hash.
  if (2 * (count_ + 1) > slots_.size()) grow();
  Slot& slot = slots_[probe(hash)];
  if (slot.at != 0) return {&place(slot.at - 1), false};
  if (count_ == blocks_.size() * kBlock) blocks_.push_back(std::make_unique<std::optional<Object>[]>(kBlock));
  slot = {hash, ++count_};
  return {&place(count_ - 1), true};
}

const ObjectTable::Object* ObjectTable::find(const ContentHash& hash) const {
  if (slots_.empty()) return nullptr;
  const Slot& slot = slots_[probe(hash)];
  if (slot.at == 0) return nullptr;
  const auto& object = place(slot.at - 1);
  return object ? &*object : nullptr;
}

}  // namespace korvane_repo
