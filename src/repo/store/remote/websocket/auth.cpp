#include "repo/store/remote/websocket/auth.hpp"

#include <algorithm>
#include <mutex>

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include "repo/store/remote/texts.hpp"

namespace korvane_repo::store::remote::websocket {

namespace http = boost::beast::http;

namespace {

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

korvane_xml::Expected<void, std::string> MultiTokenValidator::validate(const http::fields& headers) const {
  const auto header = headers.find(http::field::authorization);
  if (header == headers.end()) return refuse(texts::kMissingAuthorization);
  const std::string_view value = header->value();
  if (!std::ranges::all_of(value, is_visible_or_tab)) return refuse(texts::kMissingAuthorization);
  if (!value.starts_with(kBearer)) return refuse(texts::kInvalidAuthorizationFormat);
  const std::string_view token = value.substr(kBearer.size());

  Digest presented{};
  SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), presented.data());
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
  auto digests = digests_of(tokens);
  std::unique_lock lock(tokens_->lock);
  tokens_->digests = std::move(digests);
  co_return;
}

std::optional<std::string> bearer_token(const http::fields& headers) {
  const auto header = headers.find(http::field::authorization);
  if (header == headers.end() || !header->value().starts_with(kBearer)) return std::nullopt;
  return std::string(header->value().substr(kBearer.size()));
}

std::optional<http::response<http::string_body>> reject_connection(const WsRequestValidator& validator,
                                                                   const http::fields& headers) {
  auto verdict = validator.validate(headers);
  if (verdict) return std::nullopt;
  http::response<http::string_body> response{http::status::unauthorized, 11};
  response.body() = std::move(verdict.error());
  response.prepare_payload();
  return response;
}

}  // namespace korvane_repo::store::remote::websocket
