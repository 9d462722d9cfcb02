// Running a property over drawn values: each case draws a value and runs the
// property on it; the first failure is shrunk to a simpler value that still
// fails, and reported with the run's seed, which reproduces the whole run.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "repo/store/proptest/gen.hpp"
#include "repo/store/proptest/show.hpp"
#include "repo/store/proptest/source.hpp"

namespace korvane_repo::store::proptest {

struct Config {
  std::uint32_t cases = 256;
  // The run's seed; a fresh random one when absent.
  std::optional<std::uint64_t> seed;
  // How many shrunk candidates may be tried after a failure.
  std::uint32_t max_shrink_runs = 1024;
  // How many rejected draws end the run as aborted.
  std::uint32_t max_rejects = 1024;
};

enum class Status { Passed, Failed, Aborted };

struct Report {
  Status status = Status::Passed;
  // Why the minimal case failed, or why the run was aborted.
  std::string reason;
  // The debug form of the minimal failing value.
  std::string minimal_input;
  std::uint64_t seed = 0;
  std::uint32_t cases_run = 0;
  std::uint32_t shrink_steps = 0;  // accepted simplifications

  // "Test failed: {reason}.\nminimal failing input: {input}", "Test aborted:
  // {reason}", or empty when passed.
  std::string text() const;
};

// What one attempt on a source gave: rejected, passed, or failed with a reason
// and the value's debug form.
struct Attempt {
  bool rejected = false;
  std::optional<std::string> failure;
  std::string input;
};

// The run over a type-erased attempt; see check().
Report run(const Config& config, const std::function<Attempt(Source&)>& attempt);

// Runs `property` (a failure text, or none when it holds) on values of `gen`.
template <typename T>
Report check(const Config& config, const Gen<T>& gen,
             const std::function<std::optional<std::string>(const T&)>& property) {
  return run(config, [&](Source& source) {
    Attempt out;
    T value = gen(source);
    if (source.rejected()) {
      out.rejected = true;
      return out;
    }
    out.failure = property(value);
    if (out.failure) out.input = show(value);
    return out;
  });
}

}  // namespace korvane_repo::store::proptest
