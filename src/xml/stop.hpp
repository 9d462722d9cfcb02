// A process-wide request to stop, set when the process is ending: long work
// ends at its next safe point (an XPath evaluation within 1,024 steps)
// instead of running on while the libraries are torn down.
#pragma once

namespace korvane_xml::stop {

// Asks all work under way, and all later work, to stop.
void request();

// Withdraws the request (a forked child starts afresh).
void clear();

// Whether the calling thread's work is to stop.
bool requested();

// From now on the calling thread's work runs on despite a request: it is the
// thread that finishes the process once every other has stopped.
void exempt_this_thread();

}  // namespace korvane_xml::stop
