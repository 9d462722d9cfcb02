// Generators: immutable, cheaply copied descriptions of random values, drawn
// from a Source and composed into larger ones. A generator shrinks for free:
// it maps smaller choices to simpler values (shorter lists, lower numbers, the
// first alternative, absent optionals, false).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "repo/store/proptest/source.hpp"

namespace korvane_repo::store::proptest {

template <typename T>
class Gen {
 public:
  using Value = T;

  explicit Gen(std::function<T(Source&)> draw)
      : draw_(std::make_shared<const std::function<T(Source&)>>(std::move(draw))) {}

  T operator()(Source& source) const { return (*draw_)(source); }

  // The drawn value passed through `f`.
  template <typename F>
  auto map(F f) const -> Gen<std::invoke_result_t<F, T>> {
    return Gen<std::invoke_result_t<F, T>>([self = *this, f = std::move(f)](Source& s) { return f(self(s)); });
  }

  // A value drawn from the generator that `f` makes of the drawn value.
  template <typename F>
  auto flat_map(F f) const -> std::invoke_result_t<F, T> {
    using Next = std::invoke_result_t<F, T>;
    return Next([self = *this, f = std::move(f)](Source& s) { return f(self(s))(s); });
  }

 private:
  std::shared_ptr<const std::function<T(Source&)>> draw_;
};

template <typename T>
Gen<T> just(T value) {
  return Gen<T>([value = std::move(value)](Source&) { return value; });
}

// Uniform in [lo, hi]; shrinks toward lo.
template <typename Int>
Gen<Int> integers(Int lo, Int hi) {
  if (hi < lo) throw std::invalid_argument("integers: empty range");
  return Gen<Int>([lo, hi](Source& s) {
    const auto span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
    return static_cast<Int>(static_cast<std::uint64_t>(lo) + s.choose(span));
  });
}

// True with probability `p`.
inline Gen<bool> booleans(double p) {
  return Gen<bool>([p](Source& s) { return s.weighted(p); });
}

// Present with probability one half.
template <typename T>
Gen<std::optional<T>> optional_of(Gen<T> inner) {
  return Gen<std::optional<T>>([inner](Source& s) -> std::optional<T> {
    if (!s.weighted(0.5)) return std::nullopt;
    return inner(s);
  });
}

// A length uniform in [min, max], then that many values.
template <typename T>
Gen<std::vector<T>> vector_of(Gen<T> element, std::size_t min, std::size_t max) {
  if (max < min) throw std::invalid_argument("vector_of: empty size range");
  return Gen<std::vector<T>>([element, min, max](Source& s) {
    const std::size_t n = min + static_cast<std::size_t>(s.choose(max - min));
    const std::size_t list = s.open_list();
    std::vector<T> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      s.start_element(list);
      out.push_back(element(s));
    }
    s.close_list(list);
    return out;
  });
}

// Exactly `n` values, no two equal. A draw that cannot find a new value in a
// few tries is rejected.
template <typename T>
Gen<std::vector<T>> distinct_vector_of(Gen<T> element, std::size_t n) {
  return Gen<std::vector<T>>([element, n](Source& s) {
    constexpr int kTries = 16;
    std::vector<T> out;
    out.reserve(n);
    while (out.size() < n) {
      bool added = false;
      for (int t = 0; t < kTries && !added; ++t) {
        T value = element(s);
        if (std::find(out.begin(), out.end(), value) == out.end()) {
          out.push_back(std::move(value));
          added = true;
        }
      }
      if (!added) {
        s.reject();
        return out;
      }
    }
    return out;
  });
}

// The components drawn in order.
template <typename... T>
Gen<std::tuple<T...>> tuple_of(Gen<T>... parts) {
  return Gen<std::tuple<T...>>([parts...](Source& s) { return std::tuple<T...>{parts(s)...}; });
}

// One alternative, chosen with probability proportional to its weight; shrinks
// toward the first.
template <typename T>
Gen<T> one_of(std::vector<std::pair<std::uint32_t, Gen<T>>> alternatives) {
  std::uint64_t total = 0;
  for (const auto& alternative : alternatives) total += alternative.first;
  if (total == 0) throw std::invalid_argument("one_of: no weight");
  return Gen<T>([alternatives = std::move(alternatives), total](Source& s) {
    std::uint64_t pick = s.choose(total - 1);
    for (const auto& [weight, gen] : alternatives) {
      if (pick < weight) return gen(s);
      pick -= weight;
    }
    return alternatives.back().second(s);
  });
}

// Strings of the pattern: literals, ".", classes "[a-z]" and "[^-]", groups,
// and the quantifiers {m}, {m,n}, ?, * and +. "." is any character but a line
// feed, U+0000 and characters beyond U+FFFF included. Throws
// std::invalid_argument for anything else.
Gen<std::string> pattern(std::string_view regex);

// Uniformly random bytes.
inline Gen<std::uint8_t> bytes() { return integers<std::uint8_t>(0, 255); }

}  // namespace korvane_repo::store::proptest
