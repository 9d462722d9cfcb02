// Checking a WebSocket upgrade request before the server accepts it: the
// validator interface, the bearer-token validator, and the 401 answer to a
// refused request.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "repo/store/store.hpp"
#include "xml/expected.hpp"

namespace korvane_repo::store::remote::websocket {

// What a validator sees of an upgrade request: the parsed header fields, and
// the value of the first Authorization header as sent (parsing drops the blanks
// that end a value; the token check must see them), none without one.
struct UpgradeHeaders {
  const boost::beast::http::fields& fields;
  std::optional<std::string_view> authorization;
};

// Success, or the refusal text sent to the client. Called from any thread.
class WsRequestValidator {
 public:
  virtual ~WsRequestValidator() = default;
  virtual korvane_xml::Expected<void, std::string> validate(const UpgradeHeaders& headers) const = 0;
};

// Accepts `Authorization: Bearer {token}` for any token of a set that can be
// replaced while the server runs. Copies share the set; an empty set accepts
// nothing. Tokens are compared in constant time (through their SHA-256).
class MultiTokenValidator final : public WsRequestValidator {
 public:
  explicit MultiTokenValidator(const std::set<std::string>& tokens);

  // Never waits: refuses with "server reloading, retry" while an update runs.
  korvane_xml::Expected<void, std::string> validate(const UpgradeHeaders& headers) const override;
  // Replaces the whole set; handshakes already done are not touched.
  awaitable<void> update_tokens(std::set<std::string> tokens);

 private:
  using Digest = std::array<unsigned char, 32>;
  struct Tokens {
    std::shared_mutex lock;
    std::vector<Digest> digests;
  };
  static std::vector<Digest> digests_of(const std::set<std::string>& tokens);

  std::shared_ptr<Tokens> tokens_;
};

// The value of the first header named `name` (in any case) in `head`, a
// request's lines up to the blank line, exactly as sent: from its first byte
// that is not a blank to the end of its line, folded lines included.
std::optional<std::string_view> raw_field(std::string_view head, std::string_view name);

// The token of an `Authorization: Bearer {token}` header, if the request has one.
std::optional<std::string> bearer_token(const UpgradeHeaders& headers);

// The answer to an upgrade request that `validator` refuses: status 401
// with the refusal text as body. Nothing when the request is accepted.
std::optional<boost::beast::http::response<boost::beast::http::string_body>> reject_connection(
    const WsRequestValidator& validator, const UpgradeHeaders& headers);

}  // namespace korvane_repo::store::remote::websocket
