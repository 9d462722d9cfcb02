// A set of content hashes in one open-addressed table: nothing is allocated
// per hash, so filling and dropping a set of many is cheap.
#pragma once

#include <cstddef>
#include <vector>

#include "xml/hash.hpp"

namespace korvane_repo {

class HashSet {
 public:
  using ContentHash = korvane_xml::hash::ContentHash;

  HashSet() = default;
  explicit HashSet(std::size_t expected) { reserve(expected); }

  // Room for `count` hashes without growing.
  void reserve(std::size_t count);
  // True when the hash was not in the set.
  bool insert(const ContentHash& hash);
  bool contains(const ContentHash& hash) const;
  std::size_t size() const { return count_ + (has_zero_ ? 1 : 0); }

 private:
  // The slot of `hash`, or the free slot where it would go.
  std::size_t probe(const ContentHash& hash) const;

  std::vector<ContentHash> slots_;  // the all-zero hash marks a free slot ...
  std::size_t count_ = 0;
  bool has_zero_ = false;  // ... so that hash is kept apart
};

}  // namespace korvane_repo
