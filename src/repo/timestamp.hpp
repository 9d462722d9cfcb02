// The one timestamp type of the system: an instant in UTC to the nanosecond.
#pragma once

#include <compare>
#include <cstdint>

namespace korvane_repo::timestamp {

// Seconds since 1970-01-01T00:00:00Z (negative before) and a nanosecond part in
// [0, 1e9). Covers years 0 to 9999 and beyond, unlike sys_time<nanoseconds>.
struct Timestamp {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;

  friend bool operator==(const Timestamp&, const Timestamp&) = default;
  friend auto operator<=>(const Timestamp&, const Timestamp&) = default;
};

}  // namespace korvane_repo::timestamp
