/*
 * Forwards the stop request to the XML toolkit, keeping no flag of its own, and turns a pending
 * request into a storage error that callers can return.
 */
#include "repo/runtime/stop.hpp"

#include <string>

#include "xml/stop.hpp"

namespace korvane_repo::stop {

namespace {

constexpr const char* kStopped = "stopped: the process is exiting";

}  // namespace

void request() { korvane_xml::stop::request(); }

void clear() { korvane_xml::stop::clear(); }

bool requested() { return korvane_xml::stop::requested(); }

void exempt_this_thread() { korvane_xml::stop::exempt_this_thread(); }

error::Error stopped() { return error::Error::storage(kStopped); }

error::Result<void> check() {
  if (requested()) return std::unexpected(stopped());
  return {};
}

}  // namespace korvane_repo::stop
