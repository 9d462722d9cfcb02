// The fixed texts of the remote store, client and server side.
#pragma once

#include <string_view>

namespace korvane_repo::store::remote::texts {

// Used when the inbox ends without a reason in the server's Close frame; with a reason, the next
// text carries it.
inline constexpr std::string_view kConnectionClosed = "connection closed";
// Filled through fmt::runtime, so a placeholder that no longer fits its argument throws when the
// text is formatted instead of failing the build.
inline constexpr std::string_view kClosedByServer = "connection closed by the server: {}";
inline constexpr std::string_view kUnexpectedResponse = "unexpected response";
// Takes what is sent, its encoded size and the limit, in that order: a message of 67108865 bytes
// is one byte past the limit of 67108864.
inline constexpr std::string_view kTooLargeToSend = "{} is too large to send ({} bytes, limit {})";
inline constexpr std::string_view kNoReply = "no reply from the server within {} ms";
inline constexpr std::string_view kRepositoryNotFound = "repository not found: {}";
inline constexpr std::string_view kTransactionNotFound = "transaction not found: {}";
inline constexpr std::string_view kTooManyTransactions = "too many open transactions on this connection (limit {})";
inline constexpr std::string_view kTooMuchPending =
    "too much uncommitted data on this connection (limit {} bytes); commit or roll back first";
inline constexpr std::string_view kServerTooMuchPending =
    "too much uncommitted data on this server (limit {} bytes); try again later";
inline constexpr std::string_view kFellBehind = "client fell behind: more than {} notifications unread";

// Also the answer to a header whose value holds a byte outside printable ASCII and tab.
inline constexpr std::string_view kMissingAuthorization = "missing Authorization header";
inline constexpr std::string_view kInvalidAuthorizationFormat = "invalid Authorization format";
inline constexpr std::string_view kServerReloading = "server reloading, retry";
inline constexpr std::string_view kInvalidToken = "invalid token";

// Appended after "; " to a failed handshake's error text, so it reads as a hint, not a sentence.
inline constexpr std::string_view kServerSpeaksTls = "if the server speaks TLS: use wss://";
inline constexpr std::string_view kServerSpeaksNoTls = "if the server does not speak TLS: use ws://";
inline constexpr std::string_view kTrustPrivateCertificate = "set SSL_CERT_FILE to trust a private certificate";
inline constexpr std::string_view kTokenNeedsTls =
    "refusing to send a bearer token over plain ws:// to a non-loopback host; use wss://";

}  // namespace korvane_repo::store::remote::texts
