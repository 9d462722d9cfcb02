#include "repo/query/tree_arena.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "repo/runtime/mapped_pages.hpp"

namespace korvane_repo::query {

namespace {

// Blocks double from the first size to the last, so that a small document
// takes little and a large one few mappings (of huge pages, once large).
constexpr std::size_t kFirstBlock = std::size_t{64} << 10;
constexpr std::size_t kLastBlock = std::size_t{32} << 20;

std::size_t round_up(std::size_t value, std::size_t unit) { return (value + unit - 1) / unit * unit; }

// First blocks kept by a thread for its next arenas, so that a query of a small
// document neither maps nor faults in memory afresh (a query uses two arenas).
class SpareBlocks {
 public:
  SpareBlocks() = default;
  SpareBlocks(const SpareBlocks&) = delete;
  SpareBlocks& operator=(const SpareBlocks&) = delete;
  ~SpareBlocks() {
    for (std::size_t i = 0; i < count_; ++i) unmap_pages(blocks_[i], kFirstBlock);
  }

  void* take() { return count_ == 0 ? nullptr : blocks_[--count_]; }
  // False when full: the caller unmaps the block.
  bool keep(void* block) {
    if (count_ == blocks_.size()) return false;
    blocks_[count_++] = block;
    return true;
  }

 private:
  std::array<void*, 2> blocks_{};
  std::size_t count_ = 0;
};

thread_local SpareBlocks spares;

}  // namespace

TreeArena::TreeArena(TreeArena&& other) noexcept
    : std::pmr::memory_resource(),
      blocks_(std::exchange(other.blocks_, {})),
      next_(std::exchange(other.next_, nullptr)),
      end_(std::exchange(other.end_, nullptr)) {}

TreeArena& TreeArena::operator=(TreeArena&& other) noexcept {
  if (this != &other) {
    release();
    blocks_ = std::exchange(other.blocks_, {});
    next_ = std::exchange(other.next_, nullptr);
    end_ = std::exchange(other.end_, nullptr);
  }
  return *this;
}

TreeArena::~TreeArena() { release(); }

void TreeArena::release() {
  for (const Block& block : blocks_) {
    if (block.size != kFirstBlock || !spares.keep(block.start)) unmap_pages(block.start, block.size);
  }
  blocks_.clear();
  next_ = end_ = nullptr;
}

char* TreeArena::copy(std::string_view text) {
  auto* out = static_cast<char*>(take(text.size() + 1, 1));
  if (!out) return nullptr;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

void* TreeArena::do_allocate(std::size_t bytes, std::size_t alignment) {
  void* place = take(bytes, alignment);
  if (!place) throw std::bad_alloc();
  return place;
}

void* TreeArena::take(std::size_t bytes, std::size_t alignment) {
  auto at = reinterpret_cast<std::uintptr_t>(next_);
  std::uintptr_t aligned = round_up(at, alignment);
  if (!next_ || aligned + bytes > reinterpret_cast<std::uintptr_t>(end_)) {
    if (!add_block(bytes + alignment)) return nullptr;
    aligned = round_up(reinterpret_cast<std::uintptr_t>(next_), alignment);
  }
  next_ = reinterpret_cast<char*>(aligned + bytes);
  return reinterpret_cast<void*>(aligned);
}

bool TreeArena::add_block(std::size_t at_least) {
  const std::size_t grown = blocks_.empty() ? kFirstBlock : std::min(blocks_.back().size * 2, kLastBlock);
  const std::size_t size = round_up(std::max(grown, at_least), kFirstBlock);
  blocks_.reserve(blocks_.size() + 1);
  void* start = size == kFirstBlock ? spares.take() : nullptr;
  if (!start) start = map_pages(size);
  if (!start) return false;
  blocks_.push_back({start, size});
  next_ = static_cast<char*>(start);
  end_ = next_ + size;
  return true;
}

}  // namespace korvane_repo::query
