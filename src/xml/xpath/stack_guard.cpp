#include "xml/xpath/stack_guard.hpp"

#include <pthread.h>

#include <cstdint>

#include "xml/xpath/error.hpp"

namespace korvane_xml::xpath {

namespace {

constexpr std::uintptr_t kReserve = 256 * 1024;

std::uintptr_t stack_limit() {
  std::uintptr_t low = 0;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* addr = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0) low = reinterpret_cast<std::uintptr_t>(addr);
    pthread_attr_destroy(&attr);
  }
  if (low == 0) {
    // Unknown bounds: allow 1 MB below the first frame that asked.
    char here;
    low = reinterpret_cast<std::uintptr_t>(&here) - 1024 * 1024;
  }
  return low + kReserve;
}

}  // namespace

void check_stack() {
  thread_local const std::uintptr_t limit = stack_limit();
  char here;
  if (reinterpret_cast<std::uintptr_t>(&here) < limit)
    fail("XPDY0130", "expression or data nested too deeply");
}

}  // namespace korvane_xml::xpath
