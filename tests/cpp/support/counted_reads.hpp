// A memory store that counts the objects read from it one at a time: how much
// of the store a check or a push reads.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include "repo/store/memory/memory.hpp"

namespace korvane_test {

class CountedReads final : public korvane_repo::store::ObjectStore {
 public:
  using MemoryStore = korvane_repo::store::memory::MemoryStore;
  template <typename T>
  using awaitable = korvane_repo::store::awaitable<korvane_repo::error::Result<T>>;

  explicit CountedReads(std::shared_ptr<MemoryStore> inner = std::make_shared<MemoryStore>())
      : inner_(std::move(inner)) {}

  awaitable<std::optional<korvane_repo::object::Object>> get(korvane_xml::hash::ContentHash hash) const override {
    ++reads;
    return inner_->get(hash);
  }
  awaitable<bool> contains(korvane_xml::hash::ContentHash hash) const override { return inner_->contains(hash); }
  awaitable<std::unique_ptr<korvane_repo::store::Transaction>> transaction() const override {
    return inner_->transaction();
  }
  awaitable<std::optional<korvane_repo::store::HashedObject>> get_by_inclusive_hash(
      korvane_xml::hash::ContentHash inclusive) const override {
    return inner_->get_by_inclusive_hash(inclusive);
  }
  std::unique_ptr<korvane_repo::store::SubtreeStream> subtree(korvane_xml::hash::ContentHash root) const override {
    return inner_->subtree(root);
  }

  // The store the reads go to; puts into it are not counted.
  MemoryStore& inner() const { return *inner_; }

  mutable std::size_t reads = 0;

 private:
  std::shared_ptr<MemoryStore> inner_;
};

}  // namespace korvane_test
