// A process-wide request to stop: set when the process is ending, so that
// long operations (import, export, queries, conformance runs) end at their
// next object instead of running on while the libraries are torn down. The
// request itself is the XML toolkit's (korvane_xml::stop), which XPath
// evaluations heed as well.
#pragma once

#include "repo/model/error.hpp"

namespace korvane_repo::stop {

// Asks every operation under way, and every later one, to stop.
void request();

// Withdraws the request (a forked child starts afresh).
void clear();

// Whether the calling thread's operation is to stop.
bool requested();

// The calling thread's operations run on despite a request, from now on.
void exempt_this_thread();

// The error of an operation that stopped: a storage error "stopped: the process is exiting".
error::Error stopped();

// stopped() when a stop was requested, else success; checked between objects.
error::Result<void> check();

}  // namespace korvane_repo::stop
