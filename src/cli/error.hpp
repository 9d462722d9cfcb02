// The error of a command: a chain of messages, outermost context first.
#pragma once

#include <concepts>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "xml/expected.hpp"

namespace korvane::cli {

class [[nodiscard]] Error {
 public:
  // An error whose innermost (and so far only) message is `message`.
  explicit Error(std::string message) { messages_.push_back(std::move(message)); }

  // The same error with `message` added as its new outermost context.
  Error context(std::string message) &&;

  // The messages, outermost first, innermost last; never empty.
  const std::vector<std::string>& messages() const { return messages_; }
  // The outermost message alone: what a warning carrying this error shows.
  const std::string& outermost() const { return messages_.front(); }
  // The whole chain joined by ": ", as the final report shows it.
  std::string display() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::vector<std::string> messages_;
};

template <typename T>
using Result = korvane_xml::Expected<T, Error>;

// A lower layer's error as the innermost message of a chain: its display text.
template <typename E>
requires requires(const E& e) {
  { e.display() } -> std::convertible_to<std::string>;
}
Error from(const E& cause) { return Error(cause.display()); }
inline Error from(Error cause) { return cause; }

// `result` unchanged on success; otherwise its error wrapped in `message`.
template <typename T, typename E>
Result<T> with_context(std::expected<T, E> result, std::string message) {
  if (!result) return std::unexpected(from(std::move(result.error())).context(std::move(message)));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

}  // namespace korvane::cli
