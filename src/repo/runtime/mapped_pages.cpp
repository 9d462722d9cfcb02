/*
 * Gets zero-filled private pages straight from mmap and returns them with munmap. A MappedPages
 * owns one such range and keeps its length, which munmap needs.
 */
#include "repo/runtime/mapped_pages.hpp"

#include <sys/mman.h>

#include <utility>

namespace korvane_repo {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

void* map_pages(std::size_t size) {
  void* start = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (start == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
  // Only advice: the result is ignored, since the mapping works with ordinary pages too.
  if (size >= kHugePage) madvise(start, size, MADV_HUGEPAGE);
#endif
  return start;
}

void unmap_pages(void* start, std::size_t size) { munmap(start, size); }

// mmap rejects a length of zero, so size 0 maps nothing.
MappedPages::MappedPages(std::size_t size) : start_(size == 0 ? nullptr : map_pages(size)) {
  if (start_ != nullptr) size_ = size;
}

MappedPages::MappedPages(MappedPages&& other) noexcept
    : start_(std::exchange(other.start_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedPages& MappedPages::operator=(MappedPages&& other) noexcept {
  if (this != &other) {
    // Released first, or overwriting start_ would leak the old mapping.
    if (start_ != nullptr) unmap_pages(start_, size_);
    start_ = std::exchange(other.start_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedPages::~MappedPages() {
  if (start_ != nullptr) unmap_pages(start_, size_);
}

}  // namespace korvane_repo
