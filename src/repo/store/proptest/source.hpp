// The random choices behind one drawn value. Generators draw through a Source;
// a run records every choice so that a failing value can be drawn again from
// an edited record (shrinking). Smaller choices always mean simpler values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace korvane_repo::store::proptest {

// Where the choices of one list lie: its length choice and each element's first choice.
struct ListRecord {
  std::size_t length_at = 0;
  std::vector<std::size_t> element_starts;
  std::size_t end = 0;
};

class Source {
 public:
  // Random choices from `seed`.
  explicit Source(std::uint64_t seed) : rng_(seed) {}
  // Replays `prefix`; past its end every choice is 0 (the simplest).
  explicit Source(std::vector<std::uint64_t> prefix) : prefix_(std::move(prefix)), replaying_(true) {}

  // A choice in [0, bound].
  std::uint64_t choose(std::uint64_t bound);
  // True with probability `p`; false is the simpler choice.
  bool weighted(double p);

  // Brackets the elements of a list whose length was the last choice made.
  std::size_t open_list();
  void start_element(std::size_t list);
  void close_list(std::size_t list);

  // Marks the value being drawn as unusable (a generator could not meet its own constraint).
  void reject() { rejected_ = true; }
  bool rejected() const { return rejected_; }

  const std::vector<std::uint64_t>& choices() const { return choices_; }
  const std::vector<ListRecord>& lists() const { return lists_; }

 private:
  std::uint64_t replayed(std::uint64_t bound);

  std::mt19937_64 rng_;
  std::vector<std::uint64_t> prefix_;
  bool replaying_ = false;
  bool rejected_ = false;
  std::vector<std::uint64_t> choices_;
  std::vector<ListRecord> lists_;
};

// A well-mixed seed for case `index` of a run seeded with `seed`.
std::uint64_t case_seed(std::uint64_t seed, std::uint64_t index);

}  // namespace korvane_repo::store::proptest
