// A ref store whose writes fail with the storage error "refs are read-only";
// reads and deletes go to a memory store.
#pragma once

#include <memory>

#include "repo/store/memory/memory.hpp"

namespace korvane_test {

// Lets a test meet a refused set_ref while the other operations still work on real data. The
// memory store is shared, so a test that keeps its own pointer can prepare refs there directly,
// past the refusal.
class ReadOnlyRefs final : public korvane_repo::store::RefStore {
 public:
  using Hash = korvane_xml::hash::ContentHash;
  template <typename T>
  using Task = boost::asio::awaitable<korvane_repo::error::Result<T>>;

  explicit ReadOnlyRefs(std::shared_ptr<korvane_repo::store::memory::MemoryStore> inner) : inner_(std::move(inner)) {}

  Task<std::optional<Hash>> get_ref(std::string name) const override { return inner_->get_ref(std::move(name)); }
  // Being a coroutine, this yields its error when awaited, not when called. The inner store is
  // never reached, so an existing ref keeps its value.
  Task<void> set_ref(std::string, Hash) const override {
    co_return std::unexpected(korvane_repo::error::Error::storage("refs are read-only"));
  }
  Task<void> delete_ref(std::string name) const override { return inner_->delete_ref(std::move(name)); }
  Task<std::vector<std::pair<std::string, Hash>>> list_refs(std::string prefix) const override {
    return inner_->list_refs(std::move(prefix));
  }
  // Passed on like the reads: the inner store does the comparison and its answer comes back
  // unchanged.
  Task<bool> cas_ref(std::string name, std::optional<Hash> expected, Hash desired) const override {
    return inner_->cas_ref(std::move(name), expected, desired);
  }

 private:
  std::shared_ptr<korvane_repo::store::memory::MemoryStore> inner_;
};

}  // namespace korvane_test
