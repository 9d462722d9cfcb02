// The steps of a conformance test: store calls that must succeed and checks
// that must hold. The first that does not ends the test by throwing
// CaseFailure with the test's failure text; the runners turn it into a result
// value, so it never leaves the suites.
#pragma once

#include <fmt/format.h>

#include <exception>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "repo/model/error.hpp"
#include "repo/store/conformance/texts.hpp"
#include "repo/store/proptest/show.hpp"

// Sets show as {a, b}.
namespace korvane_repo::store::proptest::detail {

template <typename T>
struct Shower<std::set<T>> {
  static std::string of(const std::set<T>& items) {
    std::string out = "{";
    for (auto it = items.begin(); it != items.end(); ++it) out += (it == items.begin() ? "" : ", ") + show(*it);
    return out + "}";
  }
};

}  // namespace korvane_repo::store::proptest::detail

namespace korvane_repo::store::tests {

class CaseFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Ends the whole run, not one test or case: the suites' runners let it through
// to whoever started the run, which rethrows `cause` (a Python
// KeyboardInterrupt raised inside a store, say).
class RunStopped : public std::exception {
 public:
  explicit RunStopped(std::exception_ptr cause) : cause_(std::move(cause)) {}
  const char* what() const noexcept override { return "the run was stopped"; }
  const std::exception_ptr& cause() const { return cause_; }

 private:
  std::exception_ptr cause_;
};

// A text of texts.hpp filled in with `args`.
std::string formatted(std::string_view form, const auto&... args) {
  return fmt::format(fmt::runtime(form), args...);
}

// Explicit failure with `text` alone.
[[noreturn]] void fail(std::string text);

// "assertion failed: {condition}" unless `ok`.
void check(bool ok, std::string_view condition);
// `message` alone unless `ok`.
void check_that(bool ok, std::string_view message);

// Equality with the store's answer left and the expected value right.
template <typename T>
void check_eq(const T& left, const T& right) {
  using proptest::show;
  if (!(left == right)) fail(fmt::format(fmt::runtime(texts::kNotEqual), show(left), show(right)));
}
template <typename T>
void check_eq(const T& left, const T& right, std::string_view message) {
  using proptest::show;
  if (!(left == right)) fail(fmt::format(fmt::runtime(texts::kNotEqualWith), message, show(left), show(right)));
}

// Inequality, the same way round.
template <typename T>
void check_ne(const T& left, const T& right) {
  using proptest::show;
  if (left == right) fail(fmt::format(fmt::runtime(texts::kEqual), show(left), show(right)));
}

// The value of a store call; its error fails the test with the store-error
// text, and so does a stop requested meanwhile (stop.hpp), which the
// Python-object store looks for before each call and every other store never.
[[noreturn]] void fail_store(const error::Error& error);
void check_stop();
template <typename T>
T unwrap(error::Result<T> result) {
  if (!result) fail_store(result.error());
  check_stop();
  return std::move(*result);
}
inline void unwrap(error::Result<void> result) {
  if (!result) fail_store(result.error());
  check_stop();
}

// The value of `value`; fails with `message` alone when absent.
template <typename T>
T present(std::optional<T> value, std::string_view message) {
  if (!value) fail(std::string(message));
  return std::move(*value);
}

}  // namespace korvane_repo::store::tests
