// Memory for the nodes of one built document, given out in order and
// released all at once.
#pragma once

#include <cstddef>
#include <new>
#include <string_view>
#include <type_traits>
#include <vector>

namespace korvane_repo::query {

class TreeArena {
 public:
  TreeArena() = default;
  TreeArena(TreeArena&& other) noexcept;
  TreeArena& operator=(TreeArena&& other) noexcept;
  TreeArena(const TreeArena&) = delete;
  TreeArena& operator=(const TreeArena&) = delete;
  ~TreeArena();

  // A value-initialised T that lives until the arena goes; null when memory runs out.
  template <typename T>
  T* make() {
    static_assert(std::is_trivially_destructible_v<T>);
    void* place = allocate(sizeof(T), alignof(T));
    return place ? ::new (place) T() : nullptr;
  }

  // A NUL-terminated copy of `text`; null when memory runs out.
  char* copy(std::string_view text);

 private:
  void* allocate(std::size_t bytes, std::size_t alignment);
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
