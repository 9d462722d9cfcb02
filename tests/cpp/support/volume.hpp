// Sizes of the volume tests. Under the sanitizers (dev/test --sanitize sets
// KORVANE_SMALL_VOLUMES) every access costs several times more, and a test
// takes its small size: still large enough for what it checks there, while
// the costs that only show at the full size are checked by the plain build.
#pragma once

#include <cstdlib>
#include <string_view>

namespace korvane::testing {

inline bool small_volumes() {
  const char* value = std::getenv("KORVANE_SMALL_VOLUMES");
  return value != nullptr && std::string_view(value) != "" && std::string_view(value) != "0";
}

// `full`, or `small` under the sanitizers.
template <typename T>
T volume(T full, T small) {
  return small_volumes() ? small : full;
}

}  // namespace korvane::testing
