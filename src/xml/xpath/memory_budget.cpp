#include "xml/xpath/memory_budget.hpp"

#include <algorithm>
#include <limits>

namespace korvane_xml::xpath {

namespace {

constexpr long long kUnlimited = std::numeric_limits<long long>::max();

// Bytes held by the thread's counted allocations (less what it freed of other
// threads' ones), and the most it may hold.
thread_local long long held = 0;
thread_local long long limit = kUnlimited;

}  // namespace

namespace memory_budget {

void take(std::size_t bytes) {
  held += static_cast<long long>(bytes);
  if (held > limit) {
    held -= static_cast<long long>(bytes);
    throw MemoryBudgetExceeded();
  }
}

void give(std::size_t bytes) noexcept { held -= static_cast<long long>(bytes); }

void ensure_room(std::size_t bytes) {
  if (bytes > static_cast<unsigned long long>(kUnlimited) || held > limit - static_cast<long long>(bytes))
    throw MemoryBudgetExceeded();
}

}  // namespace memory_budget

MemoryBudget::MemoryBudget(std::size_t bytes) : outer_limit_(limit) {
  auto room = static_cast<unsigned long long>(kUnlimited - std::max(held, 0LL));
  long long wanted = bytes >= room ? kUnlimited : held + static_cast<long long>(bytes);
  if (wanted < limit) limit = wanted;
}

MemoryBudget::~MemoryBudget() { limit = outer_limit_; }

}  // namespace korvane_xml::xpath
