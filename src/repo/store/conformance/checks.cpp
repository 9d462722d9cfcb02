/*
 * Turns a condition that does not hold, a store error or a requested stop into a CaseFailure;
 * check, check_that and fail_store end in fail, which does the throwing, and check_stop goes
 * through fail_store.
 */
#include "repo/store/conformance/checks.hpp"

#include "repo/runtime/stop.hpp"

namespace korvane_repo::store::tests {

void fail(std::string text) { throw CaseFailure(text); }

void check(bool ok, std::string_view condition) {
  if (!ok) fail(fmt::format(fmt::runtime(texts::kAssertion), condition));
}

void check_that(bool ok, std::string_view message) {
  if (!ok) fail(std::string(message));
}

void fail_store(const error::Error& error) { fail(fmt::format(fmt::runtime(texts::kStoreError), error.debug())); }

void check_stop() {
  if (stop::requested()) fail_store(stop::stopped());
}

}  // namespace korvane_repo::store::tests
