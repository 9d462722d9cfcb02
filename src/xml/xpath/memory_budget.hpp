// Memory held by sequences and atomic values, counted per thread, so that an
// evaluation stops with XPDY0130 when it holds more than its budget.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <type_traits>

namespace korvane_xml::xpath {

// Thrown by an allocation past the budget; the entry points report it as XPDY0130.
struct MemoryBudgetExceeded : std::bad_alloc {
  const char* what() const noexcept override { return "evaluation memory limit exceeded"; }
};

namespace memory_budget {
void take(std::size_t bytes);  // throws MemoryBudgetExceeded past the budget
void give(std::size_t bytes) noexcept;
// Throws MemoryBudgetExceeded when `bytes` more would pass the budget; takes nothing.
void ensure_room(std::size_t bytes);
}  // namespace memory_budget

// Limits what the thread's sequences and atomic values may hold more than
// they did when it was made, for as long as it lives.
class MemoryBudget {
 public:
  explicit MemoryBudget(std::size_t bytes);
  ~MemoryBudget();
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

 private:
  long long outer_limit_;
};

// The standard allocator, counting what it hands out against the thread's budget.
template <class T>
struct Counted {
  using value_type = T;
  using is_always_equal = std::true_type;
  using propagate_on_container_move_assignment = std::true_type;

  Counted() = default;
  template <class U>
  Counted(const Counted<U>&) noexcept {}

  T* allocate(std::size_t n) {
    memory_budget::take(n * sizeof(T));
    try {
      return std::allocator<T>().allocate(n);
    } catch (...) {
      memory_budget::give(n * sizeof(T));
      throw;
    }
  }
  void deallocate(T* p, std::size_t n) noexcept {
    std::allocator<T>().deallocate(p, n);
    memory_budget::give(n * sizeof(T));
  }
  template <class U>
  friend bool operator==(const Counted&, const Counted<U>&) noexcept {
    return true;
  }
};

// A string whose characters count against the budget (keys inside maps).
using CountedString = std::basic_string<char, std::char_traits<char>, Counted<char>>;

}  // namespace korvane_xml::xpath
