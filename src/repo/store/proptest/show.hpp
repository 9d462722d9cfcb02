// Debug forms of drawn values, for the report of a failing input: a value's
// own debug() where it has one, texts quoted, Some(..)/None, [..] and (..).
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "repo/model/debug.hpp"

namespace korvane_repo::store::proptest {

// Declared ahead so that the container forms below can call it on their parts, which may be
// containers themselves.
template <typename T>
std::string show(const T& value);

namespace detail {

template <typename Tuple, std::size_t... I>
std::string show_tuple(const Tuple& t, std::index_sequence<I...>) {
  // The comma fold runs left to right, so components keep their order; an empty tuple gives "()".
  std::string out = "(";
  ((out += (I == 0 ? "" : ", ") + show(std::get<I>(t))), ...);
  return out + ")";
}

// A class rather than overloads of show(), because only class templates can be partially
// specialized. A type's own debug() wins over the built-in forms.
template <typename T>
struct Shower {
  static std::string of(const T& value) {
    if constexpr (requires {
                    { value.debug() } -> std::convertible_to<std::string>;
                  }) {
      return value.debug();
    } else if constexpr (std::is_same_v<T, bool>) {
      // Tested before the arithmetic case, which bool also meets and which would print 1 or 0.
      return value ? "true" : "false";
    } else if constexpr (std::is_arithmetic_v<T>) {
      // Small integer types print as numbers: a std::uint8_t of 65 gives "65", not "A".
      return std::to_string(value);
    } else {
      static_assert(std::is_same_v<T, std::string>, "no debug form for this type");
      return debug::quoted(value);
    }
  }
};

template <typename T>
struct Shower<std::optional<T>> {
  static std::string of(const std::optional<T>& value) { return value ? "Some(" + show(*value) + ")" : "None"; }
};

// Forms nest: a vector of optionals holding 1 and nothing gives "[Some(1), None]".
template <typename T>
struct Shower<std::vector<T>> {
  static std::string of(const std::vector<T>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i == 0 ? "" : ", ") + show(items[i]);
    return out + "]";
  }
};

template <typename A, typename B>
struct Shower<std::pair<A, B>> {
  static std::string of(const std::pair<A, B>& p) { return "(" + show(p.first) + ", " + show(p.second) + ")"; }
};

template <typename... T>
struct Shower<std::tuple<T...>> {
  static std::string of(const std::tuple<T...>& t) { return show_tuple(t, std::index_sequence_for<T...>{}); }
};

}  // namespace detail

template <typename T>
std::string show(const T& value) {
  return detail::Shower<T>::of(value);
}

}  // namespace korvane_repo::store::proptest
