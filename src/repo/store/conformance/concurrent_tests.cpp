// The tests that call one store from two callers at once: transactions open
// side by side, and compare-and-swaps of one ref from two threads.
#include <fmt/format.h>

#include <array>
#include <barrier>
#include <exception>
#include <thread>

#include "repo/runtime/runtime.hpp"
#include "repo/store/conformance/checks.hpp"
#include "repo/store/conformance/fixtures.hpp"
#include "repo/store/conformance/store_tester.hpp"

namespace korvane_repo::store::tests {

namespace {

constexpr std::size_t kRaces = 32;

std::string race_ref(std::size_t round) { return fmt::format("refs/heads/race_{}", round); }

// Odd rounds race to swap a ref from a value both expect, even ones to create it.
std::optional<ContentHash> race_expected(std::size_t round) {
  if (round % 2 == 0) return std::nullopt;
  return fixture(fmt::format("race_base_{}", round));
}

ContentHash race_value(std::size_t side, std::size_t round) { return fixture(fmt::format("race_{}_{}", side, round)); }

// One side's compare-and-swaps, each begun once both sides are ready for it;
// whether each won. A side that fails leaves the barrier to the other.
class RaceSide {
 public:
  RaceSide(const RefStore& refs, std::barrier<>& start, std::size_t side) : refs_(refs), start_(start), side_(side) {}

  awaitable<void> run() {
    const Leave leave{start_};
    for (std::size_t round = 0; round < kRaces; ++round) {
      start_.arrive_and_wait();
      won_[round] = unwrap(co_await refs_.cas_ref(race_ref(round), race_expected(round), race_value(side_, round)));
    }
  }
  bool won(std::size_t round) const { return won_[round]; }

 private:
  // Leaves the barrier when the side ends, so that the other side never waits for it.
  struct Leave {
    std::barrier<>& start;
    ~Leave() { start.arrive_and_drop(); }
  };

  const RefStore& refs_;
  std::barrier<>& start_;
  std::size_t side_;
  std::array<bool, kRaces> won_{};
};

// Runs `body` to its end on the calling thread with `runtime` current there,
// as the test itself runs; a plain event loop without one.
void run_here(runtime::Runtime* runtime, awaitable<void> body) {
  if (runtime) {
    runtime->block_on_here(std::move(body));
  } else {
    runtime::block_on(std::move(body));
  }
}

}  // namespace

awaitable<void> StoreTester::test_transactions_open_at_once() const {
  const auto& objects = *store.objects;
  auto first = unwrap(co_await objects.transaction());
  auto second = unwrap(co_await objects.transaction());
  auto third = unwrap(co_await objects.transaction());
  unwrap(co_await first->put(fixture("open_first"), text("first")));
  unwrap(co_await second->put(fixture("open_second"), text("second")));
  unwrap(co_await third->put(fixture("open_third"), text("third")));
  unwrap(co_await second->commit());
  unwrap(co_await first->commit());
  unwrap(co_await third->rollback());
  check_eq(unwrap(co_await objects.get(fixture("open_first"))), std::optional(text("first")),
           formatted(texts::kOpenAtOnceLost, "first"));
  check_eq(unwrap(co_await objects.get(fixture("open_second"))), std::optional(text("second")),
           formatted(texts::kOpenAtOnceLost, "second"));
  check_that(!unwrap(co_await objects.contains(fixture("open_third"))), texts::kOpenAtOnceRolledBack);
}

awaitable<void> StoreTester::test_cas_from_two_threads() const {
  const auto& refs = *store.refs;
  for (std::size_t round = 0; round < kRaces; ++round)
    if (const auto base = race_expected(round)) unwrap(co_await refs.set_ref(race_ref(round), *base));

  std::barrier<> start(2);
  RaceSide here(refs, start, 0);
  RaceSide there(refs, start, 1);
  std::exception_ptr there_failed;
  {
    std::jthread other([&, runtime = runtime::current()] {
      try {
        run_here(runtime, there.run());
      } catch (...) {
        there_failed = std::current_exception();
      }
    });
    co_await here.run();
  }
  if (there_failed) std::rethrow_exception(there_failed);

  for (std::size_t round = 0; round < kRaces; ++round) {
    const std::string name = race_ref(round);
    const bool first = here.won(round);
    check_that(first != there.won(round), formatted(texts::kRaceWinners, name, first ? "both" : "neither"));
    check_eq(unwrap(co_await refs.get_ref(name)), std::optional(race_value(first ? 0 : 1, round)),
             formatted(texts::kRaceValue, name));
  }
}

}  // namespace korvane_repo::store::tests
