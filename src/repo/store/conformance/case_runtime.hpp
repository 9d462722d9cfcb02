// Running one property case: its body on the calling thread, with a fresh
// runtime current there until it ends.
#pragma once

#include "repo/store/conformance/prop_tests.hpp"

namespace korvane_repo::store::prop_tests {

inline void run_case(awaitable<void> body) {
  auto runtime = rt();
  runtime->block_on_here(std::move(body));
}

}  // namespace korvane_repo::store::prop_tests
