/*
 * A shared atomic flag, polled with a relaxed load, is masked by a thread-local exemption that
 * lasts as long as its thread.
 */
#include "xml/stop.hpp"

#include <atomic>

namespace korvane_xml::stop {

namespace {

std::atomic<bool> flag{false};
thread_local bool exempt = false;

}  // namespace

void request() { flag.store(true); }

void clear() { flag.store(false); }

bool requested() { return flag.load(std::memory_order_relaxed) && !exempt; }

void exempt_this_thread() { exempt = true; }

}  // namespace korvane_xml::stop
