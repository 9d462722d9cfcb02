// ContentHash: the 32-byte SHA-256 digest that addresses content everywhere.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "xml/error.hpp"

namespace korvane_xml::hash {

class ContentHash {
 public:
  using Bytes = std::array<std::uint8_t, 32>;

  constexpr ContentHash() = default;
  constexpr explicit ContentHash(const Bytes& bytes) : bytes_(bytes) {}

  // SHA-256 of exactly these bytes; nothing is normalised.
  static ContentHash from_canonical(std::span<const std::uint8_t> bytes);
  static ContentHash from_canonical(std::string_view bytes);

  // Parses the text form "sha256:" + 64 hex digits (either case). Fails with
  // InvalidHashFormat: prefix first, then length, then the first bad pair.
  static error::Result<ContentHash> from_str(std::string_view text);

  const Bytes& bytes() const { return bytes_; }

  std::string to_hex() const;       // 64 lower-case digits
  std::string to_prefixed() const;  // "sha256:" + to_hex(); also the display
  std::string debug() const;        // "ContentHash(" + to_hex() + ")"

  friend bool operator==(const ContentHash&, const ContentHash&) = default;
  friend auto operator<=>(const ContentHash&, const ContentHash&) = default;

 private:
  Bytes bytes_{};
};

inline constexpr std::string_view kPrefix = "sha256:";

}  // namespace korvane_xml::hash

template <>
struct std::hash<korvane_xml::hash::ContentHash> {
  std::size_t operator()(const korvane_xml::hash::ContentHash& h) const noexcept {
    std::size_t out;  // the digest is already uniformly distributed
    std::memcpy(&out, h.bytes().data(), sizeof out);
    return out;
  }
};
