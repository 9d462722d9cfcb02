// Objects found by hash, for walks that read many and then look them up often:
// one open-addressed index of hashes and objects kept in blocks, so that an
// object never moves once placed and a lookup touches one slot.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "repo/object.hpp"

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
  struct Slot {
    ContentHash hash;
    std::size_t at = 0;  // the place's index + 1; 0 when the slot is free
  };

  // The slot of `hash`, or the free slot where it would go.
  std::size_t probe(const ContentHash& hash) const;
  void grow();
  std::optional<Object>& place(std::size_t index) const { return blocks_[index / kBlock][index % kBlock]; }

  std::vector<Slot> slots_;
  std::vector<std::unique_ptr<std::optional<Object>[]>> blocks_;
  std::size_t count_ = 0;
};

}  // namespace korvane_repo
