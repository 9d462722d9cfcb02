// Objects found by hash, for walks that read many and then look them up often:
// a compact open-addressed index (a tag of each hash and the object's place)
// over objects kept in blocks, so that an object never moves once placed and
// a lookup mostly touches one small slot and the object itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "repo/model/object.hpp"

namespace korvane_repo {

class ObjectTable {
 public:
  using ContentHash = object::ContentHash;
  using Object = object::Object;

  // The place of `hash`, made empty when the hash is new (then true).
  std::pair<std::optional<Object>*, bool> try_add(const ContentHash& hash);

  // The object placed under `hash`, or null when none is (or it is still empty).
  const Object* find(const ContentHash& hash) const;

  std::size_t size() const { return count_; }

 private:
  static constexpr std::size_t kBlock = 1024;
  struct Entry {
    ContentHash hash;
    std::optional<Object> object;
  };
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t at = 0;  // the entry's index + 1; 0 when the slot is free
  };

  // The slot of `hash`, or the free slot where it would go.
  std::size_t probe(const ContentHash& hash) const;
  void grow();
  Entry& entry(std::size_t index) const { return blocks_[index / kBlock][index % kBlock]; }

  std::vector<Slot> slots_;
  std::vector<std::unique_ptr<Entry[]>> blocks_;
  std::size_t count_ = 0;
};

}  // namespace korvane_repo
