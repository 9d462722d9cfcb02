/*
 * Decides by its Authorization value whether a WebSocket upgrade request may proceed, and builds
 * the 401 answer when it may not. raw_field reads a header value from the raw request lines with
 * its trailing blanks intact. MultiTokenValidator hashes the presented token and looks for it
 * among stored SHA-256 digests, which sit behind a reader-writer lock that copies of the validator
 * share. reject_connection turns a validator's refusal text into the response, while bearer_token
 * extracts a token without checking it.
 */
#include "repo/store/remote/websocket/auth.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include "repo/store/remote/texts.hpp"

namespace korvane_repo::store::remote::websocket {

namespace http = boost::beast::http;

namespace {

// Matched with exact case and one space, so "bearer abc" is refused as an invalid format.
constexpr std::string_view kBearer = "Bearer ";

std::unexpected<std::string> refuse(std::string_view text) { return std::unexpected(std::string(text)); }

bool is_visible_or_tab(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte >= 32 && byte <= 126) || c == '\t';
}

}  // namespace

std::vector<MultiTokenValidator::Digest> MultiTokenValidator::digests_of(const std::set<std::string>& tokens) {
  std::vector<Digest> digests;
  digests.reserve(tokens.size());
  for (const auto& token : tokens) {
    Digest digest{};
    SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), digest.data());
    digests.push_back(digest);
  }
  return digests;
}

MultiTokenValidator::MultiTokenValidator(const std::set<std::string>& tokens) : tokens_(std::make_shared<Tokens>()) {
  tokens_->digests = digests_of(tokens);
}

korvane_xml::Expected<void, std::string> MultiTokenValidator::validate(const UpgradeHeaders& headers) const {
  if (!headers.authorization) return refuse(texts::kMissingAuthorization);
  const std::string_view value = *headers.authorization;
  if (!std::ranges::all_of(value, is_visible_or_tab)) return refuse(texts::kMissingAuthorization);
  if (!value.starts_with(kBearer)) return refuse(texts::kInvalidAuthorizationFormat);
  // Nothing is trimmed: "Bearer abc " presents "abc " with its blank, which does not match a
  // stored "abc".
  const std::string_view token = value.substr(kBearer.size());

  Digest presented{};
  SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), presented.data());
  // Held until return, so update_tokens cannot replace the digests while the loop reads them.
  std::shared_lock lock(tokens_->lock, std::try_to_lock);
  if (!lock.owns_lock()) return refuse(texts::kServerReloading);
  // Every digest is compared, so the time taken does not tell which one matched.
  bool found = false;
  for (const auto& digest : tokens_->digests)
    found |= CRYPTO_memcmp(digest.data(), presented.data(), digest.size()) == 0;
  if (!found) return refuse(texts::kInvalidToken);
  return {};
}

awaitable<void> MultiTokenValidator::update_tokens(std::set<std::string> tokens) {
  // Hashed before the lock is taken, so validate refuses requests only for the length of a move.
  auto digests = digests_of(tokens);
  std::unique_lock lock(tokens_->lock);
  tokens_->digests = std::move(digests);
  co_return;
}

std::optional<std::string_view> raw_field(std::string_view head, std::string_view name) {
  constexpr std::string_view kLineEnd = "\r\n";
  const auto is_blank = [](char c) { return c == ' ' || c == '\t'; };
  const auto same_name = [name](std::string_view candidate) {
    return std::ranges::equal(candidate, name, [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
  };
  std::size_t line = head.find(kLineEnd);  // past the request line
  while (line != std::string_view::npos) {
    line += kLineEnd.size();
    const std::size_t colon = head.find(':', line);
    std::size_t end = head.find(kLineEnd, line);
    // The blank line that ends the head stops the search here, and so does a line without a colon:
    // fields after it are not found.
    if (colon == std::string_view::npos || end == std::string_view::npos || colon > end) return std::nullopt;
    // A line that begins with a blank continues the one before it.
    while (end + kLineEnd.size() < head.size() && is_blank(head[end + kLineEnd.size()]))
      end = std::min(head.find(kLineEnd, end + kLineEnd.size()), head.size());
    if (same_name(head.substr(line, colon - line))) {
      std::size_t start = colon + 1;
      while (start < end && is_blank(head[start])) ++start;
      // A view into head, valid only as long as its buffer. A folded value keeps its inner line
      // breaks, which validate then refuses.
      return head.substr(start, end - start);
    }
    // Points at the line end, which the top of the loop skips.
    line = end;
  }
  return std::nullopt;
}

std::optional<std::string> bearer_token(const UpgradeHeaders& headers) {
  if (!headers.authorization || !headers.authorization->starts_with(kBearer)) return std::nullopt;
  return std::string(headers.authorization->substr(kBearer.size()));
}

std::optional<http::response<http::string_body>> reject_connection(const WsRequestValidator& validator,
                                                                   const UpgradeHeaders& headers) {
  auto verdict = validator.validate(headers);
  if (verdict) return std::nullopt;
  http::response<http::string_body> response{http::status::unauthorized, 11};
  response.body() = std::move(verdict.error());
  // Sets Content-Length from the body, so the body must be in place first.
  response.prepare_payload();
  return response;
}

}  // namespace korvane_repo::store::remote::websocket
