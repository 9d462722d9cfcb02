// Keeps freed memory in the heap between benchmark runs. glibc otherwise hands
// large freed blocks back to the system after a run and faults their pages in
// again on the next, by amounts that differ between a benchmark and its
// reference; keeping them makes the ratios stable.
#pragma once

#include <malloc.h>

namespace korvane_bench {

// `no_mmap` also keeps large single allocations (results of a million nodes)
// on the heap instead of mapping them fresh each time.
inline void keep_heap_between_runs(bool no_mmap = false) {
  if (no_mmap) mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_TOP_PAD, 64 << 20);
}

}  // namespace korvane_bench
