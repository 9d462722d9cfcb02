/*
 * Holds deferred parts in a per-thread queue and destroys them in a loop when a Release ends.
 */
#include "xml/xpath/release.hpp"

#include <vector>

namespace korvane_xml::xpath::release_detail {

namespace {

thread_local bool under_way = false;
thread_local std::vector<std::unique_ptr<Part>> queued;

}  // namespace

bool releasing() { return under_way; }

void defer(std::unique_ptr<Part> part) { queued.push_back(std::move(part)); }

Release::Release() { under_way = true; }

Release::~Release() {
  while (!queued.empty()) {
    // Popped before next is destroyed, so a destructor that defers more parts only lengthens the
    // loop.
    std::unique_ptr<Part> next = std::move(queued.back());
    queued.pop_back();
  }
  under_way = false;
}

}  // namespace korvane_xml::xpath::release_detail
