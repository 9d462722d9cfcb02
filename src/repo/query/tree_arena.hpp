// Memory for the nodes of one built document (or the objects it is built
// from), given out in order and released all at once.
#pragma once

#include <cstddef>
#include <memory_resource>
#include <new>
#include <string_view>
#include <type_traits>
#include <vector>

namespace korvane_repo::query {

// As a memory resource, deallocation gives nothing back before the arena goes.
class TreeArena final : public std::pmr::memory_resource {
 public:
  TreeArena() = default;
  TreeArena(TreeArena&& other) noexcept;
  TreeArena& operator=(TreeArena&& other) noexcept;
  TreeArena(const TreeArena&) = delete;
  TreeArena& operator=(const TreeArena&) = delete;
  ~TreeArena() override;

  // A value-initialised T that lives until the arena goes; null when memory runs out.
  template <typename T>
  T* make() {
    static_assert(std::is_trivially_destructible_v<T>);
    void* place = take(sizeof(T), alignof(T));
    return place ? ::new (place) T() : nullptr;
  }

  // A NUL-terminated copy of `text`; null when memory runs out.
  char* copy(std::string_view text);

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  void do_deallocate(void*, std::size_t, std::size_t) override {}
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

  // Null when memory runs out.
  void* take(std::size_t bytes, std::size_t alignment);
  bool add_block(std::size_t at_least);
  void release();

  struct Block {
    void* start;
    std::size_t size;
  };
  std::vector<Block> blocks_;
  char* next_ = nullptr;
  char* end_ = nullptr;
};

}  // namespace korvane_repo::query
