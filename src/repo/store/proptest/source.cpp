/*
 * Supplies choices either from a random engine or from an edited record, and writes down each one
 * it hands out. The length of the new record is also the replay position, so every draw must
 * append exactly one choice.
 */
#include "repo/store/proptest/source.hpp"

#include <algorithm>

namespace korvane_repo::store::proptest {

std::uint64_t Source::replayed(std::uint64_t bound) {
  const std::size_t at = choices_.size();
  // An edit may leave a value above the bound now asked for; it is clamped, so 9 under a bound of
  // 4 replays as 4.
  return at < prefix_.size() ? std::min(prefix_[at], bound) : 0;
}

std::uint64_t Source::choose(std::uint64_t bound) {
  std::uint64_t value;
  if (replaying_) {
    value = replayed(bound);
  } else if (bound == UINT64_MAX) {
    value = rng_();
  } else {
    value = std::uniform_int_distribution<std::uint64_t>(0, bound)(rng_);
  }
  choices_.push_back(value);
  return value;
}

bool Source::weighted(double p) {
  std::uint64_t value;
  if (replaying_) {
    value = replayed(1);
  } else {
    value = std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < p ? 1 : 0;
  }
  choices_.push_back(value);
  return value == 1;
}

std::size_t Source::open_list() {
  lists_.push_back({.length_at = choices_.empty() ? 0 : choices_.size() - 1});
  return lists_.size() - 1;
}

void Source::start_element(std::size_t list) { lists_[list].element_starts.push_back(choices_.size()); }

void Source::close_list(std::size_t list) { lists_[list].end = choices_.size(); }

// Adding 1 to `index` keeps case 0 of seed 0 from mixing zero, which would yield zero.
std::uint64_t case_seed(std::uint64_t seed, std::uint64_t index) {
  // splitmix64
  std::uint64_t z = seed + (index + 1) * 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

}  // namespace korvane_repo::store::proptest
