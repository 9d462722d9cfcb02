#include "xml/hash.hpp"

#include <string>

#include "xml/sha256.hpp"

namespace korvane_xml::hash {

namespace {

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

ContentHash ContentHash::from_canonical(std::span<const std::uint8_t> bytes) {
  Bytes digest;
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
    const int high = hex_value(static_cast<unsigned char>(hex[2 * i]));
    const int low = hex_value(static_cast<unsigned char>(hex[2 * i + 1]));
    if (high < 0 || low < 0)
      return std::unexpected(error::Error::invalid_hash_format("invalid hex at position " + std::to_string(2 * i)));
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
