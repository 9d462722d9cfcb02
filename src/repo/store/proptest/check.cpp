/*
 * Draws case after case from a seed until the configured number has passed, one fails, too many
 * are rejected or a stop is requested. The first failure goes to a shrinker, which never edits the
 * value itself: it edits the recorded choices behind it, replays them through the same attempt and
 * keeps a result that still fails and is simpler. The report then carries the smallest failing
 * input with the seed.
 */
#include "repo/store/proptest/check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <random>

#include "repo/runtime/stop.hpp"

namespace korvane_repo::store::proptest {

std::string Report::text() const {
  switch (status) {
    case Status::Passed:
      return {};
    case Status::Failed:
      return fmt::format("Test failed: {}.\nminimal failing input: {}", reason, minimal_input);
    case Status::Aborted:
      return "Test aborted: " + reason;
  }
  return {};
}

namespace {

using Choices = std::vector<std::uint64_t>;

// Shorter, then lexicographically smaller, is simpler.
bool simpler(const Choices& a, const Choices& b) {
  // Length decides before any value does: {9} is simpler than {0, 0}.
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// The smallest failing case found so far, with the record of its draw.
struct Failing {
  Choices choices;
  std::vector<ListRecord> lists;
  std::string reason;
  std::string input;
};

// Holds `attempt` by reference, so the function has to outlive the shrinker. `best_` is replaced
// only by a strictly simpler failing case, so progress is never undone.
class Shrinker {
 public:
  Shrinker(const std::function<Attempt(Source&)>& attempt, Failing start, std::uint32_t budget)
      : attempt_(attempt), best_(std::move(start)), budget_(budget) {}

  Failing run(std::uint32_t& steps) {
    bool improved = true;
    // A success in one pass can open the way for another, so all are repeated until a whole round
    // changes nothing or the budget is spent.
    while (improved && !spent()) {
      while (drop_list_elements()) {
      }
      improved = false;
      // The call stands left of `||`, so the pass runs even when an earlier one has already
      // improved the case.
      improved = drop_blocks() || improved;
      improved = zero_blocks() || improved;
      improved = lower_each() || improved;
    }
    steps = steps_;
    return best_;
  }

 private:
  // No candidate is tried any more: the loops stop before copying the case.
  bool spent() const { return budget_ == 0; }

  // Tries `candidate`; keeps it when it still fails and is simpler.
  bool consider(Choices candidate) {
    // A candidate that is not simpler is refused before it costs any budget.
    if (budget_ == 0 || !simpler(candidate, best_.choices)) return false;
    --budget_;
    Source source(std::move(candidate));
    Attempt result = attempt_(source);
    // Compared again because a replay can record other choices than it was given. With {3, 0} as
    // the best case, the candidate {3} may replay as {3, 0}, which is no progress.
    if (result.rejected || !result.failure || !simpler(source.choices(), best_.choices)) return false;
    // Takes the record of the replay, not the candidate, so that the list positions fit the
    // choices.
    best_ = {source.choices(), source.lists(), std::move(*result.failure), std::move(result.input)};
    ++steps_;
    return true;
  }

  // Removes single elements of lists, each with one step of its list's length;
  // outer lists first, each from its last element.
  bool drop_list_elements() {
    bool any = false;
    for (std::size_t l = 0; l < best_.lists.size(); ++l) {
      for (std::size_t e = best_.lists[l].element_starts.size(); e-- > 0;) {
        if (spent()) return any;
        // An accepted candidate replaces `best_`, which may now have fewer lists or elements;
        // hence this check and the next.
        if (l >= best_.lists.size()) break;
        const ListRecord& list = best_.lists[l];
        if (e >= list.element_starts.size()) continue;
        // A length choice of 0 is already the shortest list, and lowering it would wrap around.
        if (best_.choices[list.length_at] == 0) break;
        const std::size_t begin = list.element_starts[e];
        const std::size_t end = e + 1 < list.element_starts.size() ? list.element_starts[e + 1] : list.end;
        Choices candidate = best_.choices;
        // Choices {3, 7, 8, 9} with elements starting at 1, 2 and 3 become {2, 7, 9} when the
        // middle element goes.
        candidate[list.length_at] -= 1;
        candidate.erase(candidate.begin() + static_cast<std::ptrdiff_t>(begin),
                        candidate.begin() + static_cast<std::ptrdiff_t>(end));
        any = consider(std::move(candidate)) || any;
      }
    }
    return any;
  }

  bool drop_blocks() {
    bool any = false;
    for (std::size_t size : {8u, 4u, 2u, 1u}) {
      // Goes from the tail forward, one position at a time, so blocks overlap. `size` is at least
      // 1, which ends the loop before `end` can wrap below zero.
      for (std::size_t end = best_.choices.size(); end >= size; --end) {
        if (spent()) return any;
        if (end > best_.choices.size()) continue;
        const std::size_t at = end - size;
        Choices candidate = best_.choices;
        candidate.erase(candidate.begin() + static_cast<std::ptrdiff_t>(at),
                        candidate.begin() + static_cast<std::ptrdiff_t>(at + size));
        any = consider(std::move(candidate)) || any;
      }
    }
    return any;
  }

  // Lowers neighbouring choices together, for failures that vanish when just one of them changes.
  bool zero_blocks() {
    bool any = false;
    for (std::size_t size : {8u, 4u, 2u}) {
      for (std::size_t at = 0; at + size <= best_.choices.size(); ++at) {
        if (spent()) return any;
        Choices candidate = best_.choices;
        std::fill_n(candidate.begin() + static_cast<std::ptrdiff_t>(at), size, 0);
        any = consider(std::move(candidate)) || any;
      }
    }
    return any;
  }

  // Binary search of each choice toward zero.
  bool lower_each() {
    bool any = false;
    for (std::size_t at = 0; at < best_.choices.size(); ++at) {
      // A choice of 100 that fails from 37 up is tried at 50, 25, 38, 32, 35, 37 and 36, and ends
      // at 37. If failing is not monotonic, the search still ends on a failing value, though
      // perhaps not the lowest.
      std::uint64_t lo = 0;
      std::uint64_t hi = best_.choices[at];
      while (lo < hi && !spent() && at < best_.choices.size()) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        Choices candidate = best_.choices;
        candidate[at] = mid;
        if (consider(std::move(candidate))) {
          any = true;
          // The replay may have clamped the value below `mid` or shortened the record; 0 then ends
          // the search.
          hi = at < best_.choices.size() ? best_.choices[at] : 0;
        } else {
          lo = mid + 1;
        }
      }
    }
    return any;
  }

  const std::function<Attempt(Source&)>& attempt_;
  Failing best_;
  std::uint32_t budget_;
  std::uint32_t steps_ = 0;
};

}  // namespace

Report run(const Config& config, const std::function<Attempt(Source&)>& attempt) {
  Report report;
  report.seed = config.seed ? *config.seed : std::random_device{}() * 0x100000001ULL ^ std::random_device{}();
  std::uint32_t rejects = 0;
  // `index` also counts rejected draws, so the next try gets a new seed, while `cases_run` counts
  // only judged cases.
  for (std::uint64_t index = 0; report.cases_run < config.cases; ++index) {
    if (stop::requested()) {
      report.status = Status::Aborted;
      report.reason = stop::stopped().display();
      return report;
    }
    Source source(case_seed(report.seed, index));
    Attempt result = attempt(source);
    if (result.rejected) {
      // Rejections add up over the whole run; an accepted case does not reset them.
      if (++rejects >= config.max_rejects) {
        report.status = Status::Aborted;
        report.reason = fmt::format("too many rejected values ({})", rejects);
        return report;
      }
      continue;
    }
    ++report.cases_run;
    if (!result.failure) continue;

    Failing first{source.choices(), source.lists(), std::move(*result.failure), std::move(result.input)};
    const Failing minimal = Shrinker(attempt, std::move(first), config.max_shrink_runs).run(report.shrink_steps);
    report.status = Status::Failed;
    report.reason = minimal.reason;
    report.minimal_input = minimal.input;
    return report;
  }
  return report;
}

}  // namespace korvane_repo::store::proptest
