/*
 * Computes SHA-256 digests and converts them to and from hexadecimal text. Parsing checks the
 * prefix, then the length, then the digits through a lookup table, and returns an error at the
 * first failure. The text made by to_prefixed parses back to the same digest, while upper-case
 * input comes out in lower case.
 */
#include "xml/hash.hpp"

#include <array>
#include <cstdint>
#include <string>

#include "xml/sha256.hpp"

namespace korvane_xml::hash {

namespace {

// The value of each byte as a hexadecimal digit (either case), or -1.
constexpr std::array<std::int8_t, 256> kHexValues = [] {
  // Filled with -1 first, because zero-initialised entries would read as the valid digit 0.
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  for (int c = 0; c < 10; ++c) values['0' + c] = static_cast<std::int8_t>(c);
  for (int c = 0; c < 6; ++c) {
    values['a' + c] = static_cast<std::int8_t>(10 + c);
    values['A' + c] = static_cast<std::int8_t>(10 + c);
  }
  return values;
}();

}  // namespace

ContentHash ContentHash::from_canonical(std::span<const std::uint8_t> bytes) {
  Bytes digest;
  // The digest array has the 32 bytes SHA-256 produces, so the length output is not requested.
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), nullptr, detail::sha256(), nullptr);
  return ContentHash(digest);
}

ContentHash ContentHash::from_canonical(std::string_view bytes) {
  return from_canonical(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

error::Result<ContentHash> ContentHash::from_str(std::string_view text) {
  if (!text.starts_with(kPrefix))
    return std::unexpected(error::Error::invalid_hash_format("expected sha256: prefix, got: " + std::string(text)));
  const std::string_view hex = text.substr(kPrefix.size());
  if (hex.size() != 64)
    return std::unexpected(error::Error::invalid_hash_format("expected 64 hex chars, got " + std::to_string(hex.size())));
  Bytes bytes;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
    const int high = kHexValues[static_cast<unsigned char>(hex[2 * i])];
    const int low = kHexValues[static_cast<unsigned char>(hex[2 * i + 1])];
    // -1 has all bits set, so the OR is negative when either digit is bad. The position reported
    // is that of the pair's first digit: a bad digit at 5 is reported as 4.
    if ((high | low) < 0)
      return std::unexpected(error::Error::invalid_hash_format("invalid hex at position " + std::to_string(2 * i)));
    // For "a5" this is 10 << 4 | 5, which is 165.
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return ContentHash(bytes);
}

std::string ContentHash::to_hex() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(64, '0');
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    out[2 * i] = kDigits[bytes_[i] >> 4];
    out[2 * i + 1] = kDigits[bytes_[i] & 0xf];
  }
  return out;
}

std::string ContentHash::to_prefixed() const { return std::string(kPrefix) + to_hex(); }

std::string ContentHash::debug() const { return "ContentHash(" + to_hex() + ")"; }

}  // namespace korvane_xml::hash
