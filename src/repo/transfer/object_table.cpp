/*
 * Stores objects under their hashes in an open-addressed index with linear probing. Entries live
 * in fixed blocks and are numbered in order of arrival; slots hold that number plus one. try_add()
 * makes the place and the caller fills it, after which find() returns the object.
 */
#include "repo/transfer/object_table.hpp"

#include <functional>
#include <limits>
#include <new>

namespace korvane_repo {

namespace {

std::uint64_t mixed(const object::ContentHash& hash) { return std::hash<object::ContentHash>()(hash); }

// Bits the slot's position does not use, to pass over most other hashes
// without reading their entries.
std::uint32_t tag_of(std::uint64_t mix) { return static_cast<std::uint32_t>(mix >> 32); }

}  // namespace

// Needs a non-empty table with a free slot, or the loop would not end. The mask works because
// sizes are powers of two: 64, 256, 1024 and so on.
std::size_t ObjectTable::probe(const ContentHash& hash) const {
  const std::uint64_t mix = mixed(hash);
  const std::uint32_t tag = tag_of(mix);
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = mix & mask;
  while (slots_[i].at != 0 && (slots_[i].tag != tag || entry(slots_[i].at - 1).hash != hash)) i = (i + 1) & mask;
  return i;
}

// At most half full: a probe then meets a free slot after few steps.
void ObjectTable::grow() {
  slots_.assign(slots_.empty() ? 64 : 4 * slots_.size(), Slot{});
  // Only the slots are rebuilt, from the hashes in the entries, so pointers to objects stay valid.
  for (std::size_t index = 0; index < count_; ++index) {
    const ContentHash& hash = entry(index).hash;
    slots_[probe(hash)] = {tag_of(mixed(hash)), static_cast<std::uint32_t>(index + 1)};
  }
}

std::pair<std::optional<ObjectTable::Object>*, bool> ObjectTable::try_add(const ContentHash& hash) {
  // Must come before the probe, as growing replaces the slots. With 64 slots, the 33rd hash
  // triggers it: 2 * 33 is more than 64.
  if (2 * (count_ + 1) > slots_.size()) grow();
  Slot& slot = slots_[probe(hash)];
  if (slot.at != 0) return {&entry(slot.at - 1).object, false};
  // Keeps the index plus one within the slot's 32 bits.
  if (count_ == std::numeric_limits<std::uint32_t>::max() - 1) throw std::bad_alloc();
  if (count_ == blocks_.size() * kBlock) blocks_.push_back(std::make_unique<Entry[]>(kBlock));
  Entry& added = entry(count_);
  added.hash = hash;
  slot = {tag_of(mixed(hash)), static_cast<std::uint32_t>(++count_)};
  return {&added.object, true};
}

const ObjectTable::Object* ObjectTable::find(const ContentHash& hash) const {
  if (slots_.empty()) return nullptr;
  const Slot& slot = slots_[probe(hash)];
  if (slot.at == 0) return nullptr;
  const auto& object = entry(slot.at - 1).object;
  // A place that was added but not yet filled counts as not found.
  return object ? &*object : nullptr;
}

}  // namespace korvane_repo
