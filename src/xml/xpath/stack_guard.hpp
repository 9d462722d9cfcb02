// Protection against deep recursion on any thread's stack, and room for it to
// go deeper on stack segments of its own.
#pragma once

#include <optional>
#include <utility>

namespace korvane_xml::xpath {

// Throws XPDY0130 when the current stack is nearly used up.
void check_stack();

// Whether the current stack is near the point where check_stack fails.
bool stack_low();

// Runs fn(arg) on a fresh stack segment and returns (or rethrows) when it
// does. The segment counts against the thread's memory budget while in use
// (MemoryBudgetExceeded when it does not fit).
void run_on_new_stack(void (*fn)(void*), void* arg);

// body() on a fresh stack segment, so that a recursion goes on past the end of
// the stack it runs on, as deep as the memory budget allows.
template <class F>
auto on_new_stack(F&& body) -> decltype(body()) {
  std::optional<decltype(body())> result;
  auto run = [&] { result.emplace(body()); };
  run_on_new_stack([](void* p) { (*static_cast<decltype(run)*>(p))(); }, &run);
  return std::move(*result);
}

}  // namespace korvane_xml::xpath
