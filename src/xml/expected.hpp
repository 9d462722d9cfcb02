// std::expected that may not be ignored: each layer's Result is this type, so a
// call whose outcome is dropped fails to compile (-Werror=unused-result).
#pragma once

#include <expected>
#include <utility>

namespace korvane_xml {

template <typename T, typename E>
class [[nodiscard]] Expected : public std::expected<T, E> {
 public:
  using std::expected<T, E>::expected;
  Expected() = default;
  Expected(const std::expected<T, E>& other) : std::expected<T, E>(other) {}
  Expected(std::expected<T, E>&& other) : std::expected<T, E>(std::move(other)) {}
};

// Without it, std::expected's comparison with a plain value would take the
// other Expected as that value.
template <typename T1, typename E1, typename T2, typename E2>
bool operator==(const Expected<T1, E1>& x, const Expected<T2, E2>& y) {
  return static_cast<const std::expected<T1, E1>&>(x) == static_cast<const std::expected<T2, E2>&>(y);
}

// Drops an outcome on purpose, where a failure changes nothing the caller
// could do (a rollback while unwinding, reaping a child already killed). The
// call site says why.
template <typename T, typename E>
void ignore_failure(const Expected<T, E>&) {}

}  // namespace korvane_xml
