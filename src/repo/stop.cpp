/*
 * Keeps one process-wide atomic flag that request() sets and clear() resets; check() turns it into
 * a storage error.
 */
#include "repo/stop.hpp"

#include <atomic>
#include <string>

namespace korvane_repo::stop {

namespace {

constexpr const char* kStopped = "stopped: the process is exiting";

std::atomic<bool> flag{false};

}  // namespace

void request() { flag.store(true); }

void clear() { flag.store(false); }

// Relaxed order is enough: the flag publishes no other data.
bool requested() { return flag.load(std::memory_order_relaxed); }

error::Error stopped() { return error::Error::storage(kStopped); }

error::Result<void> check() {
  if (requested()) return std::unexpected(stopped());
  return {};
}

}  // namespace korvane_repo::stop
