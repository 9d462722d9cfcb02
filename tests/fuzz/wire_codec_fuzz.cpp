// The protocol codec over any bytes, read as a client and as a server message:
// a message or a Storage error. A decoded message encodes to a text that
// decodes to an equal message and encodes to the same bytes again. The request
// id a server reads from a text that may not decode is, for a request that
// does, that request's id.
#include <cstdint>
#include <string>
#include <variant>

#include "check.hpp"
#include "repo/store/remote/codec.hpp"

namespace {

using korvane_fuzz::require;
using korvane_repo::store::remote::codec::JsonCodec;

template <typename Decode>
void round_trip(std::string_view bytes, Decode decode) {
  const auto decoded = decode(bytes);
  if (!decoded) return;
  const auto encoded = JsonCodec::encode(*decoded);
  require(encoded.has_value(), "a decoded message encodes");
  const auto again = decode(*encoded);
  require(again.has_value() && *again == *decoded, "the encoding decodes to an equal message");
  const auto encoded_again = JsonCodec::encode(*again);
  require(encoded_again.has_value() && *encoded_again == *encoded, "re-encoding gives the same bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = korvane_fuzz::as_text(data, size);
  round_trip(bytes, [](std::string_view b) { return JsonCodec::decode_client(b); });
  round_trip(bytes, [](std::string_view b) { return JsonCodec::decode_server(b); });
  const auto id = JsonCodec::request_id(bytes);
  if (const auto request = JsonCodec::decode_client(bytes))
    require(id == std::visit([](const auto& message) { return message.id; }, *request),
            "the request id read alone is the request's id");
  return 0;
}
