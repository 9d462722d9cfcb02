// Anonymous memory mapped for one large buffer. From the huge-page size on,
// the mapping asks for huge pages: filling it then costs a few page faults
// instead of one per 4 KiB, which on a virtual machine is most of the cost.
#pragma once

#include <cstddef>

namespace korvane_repo {

// Null when the mapping fails.
void* map_pages(std::size_t size);
void unmap_pages(void* start, std::size_t size);

// Owns one mapping of map_pages; empty when the mapping failed.
class MappedPages {
 public:
  MappedPages() = default;
  explicit MappedPages(std::size_t size);
  MappedPages(MappedPages&& other) noexcept;
  MappedPages& operator=(MappedPages&& other) noexcept;
  MappedPages(const MappedPages&) = delete;
  MappedPages& operator=(const MappedPages&) = delete;
  ~MappedPages();

  char* data() const { return static_cast<char*>(start_); }
  std::size_t size() const { return size_; }
  explicit operator bool() const { return start_ != nullptr; }

 private:
  void* start_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace korvane_repo
