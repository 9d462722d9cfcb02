// The JSON form of the protocol messages: one compact JSON object per message,
// {"Variant":{fields in wire order}}. Decoding also takes the fields in any
// order or as a positional array, skips unknown members and refuses repeated
// ones. Stateless; safe to call from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "repo/model/error.hpp"
#include "repo/store/remote/message.hpp"

namespace korvane_repo::store::remote::codec {

struct JsonCodec {
  // The message's compact JSON text. Never fails with these message types,
  // but keeps the failure channel of the codec interface.
  static error::Result<std::string> encode(const ClientMessage& message);
  static error::Result<std::string> encode(const ServerMessage& message);

  // One message from one complete JSON text; Storage with the reader's
  // message (cause, line and column) when the text is not one.
  static error::Result<ClientMessage> decode_client(std::string_view bytes);
  static error::Result<ServerMessage> decode_server(std::string_view bytes);

  // The request id of a text that may not decode: the "id" member (or first
  // element) of the one variant's fields, if it is read before any error.
  static std::optional<RequestId> request_id(std::string_view bytes);
};

}  // namespace korvane_repo::store::remote::codec
