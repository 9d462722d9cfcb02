/*
 * Reads the request id out of whichever variant a message holds, with the access chosen per type
 * at compile time.
 */
#include "repo/store/remote/message.hpp"

namespace korvane_repo::store::remote {

std::optional<RequestId> message_id(const ServerMessage& message) {
  return std::visit(
      [](const auto& m) -> std::optional<RequestId> {
        // A type without an id member, such as RefUpdated, gives nullopt.
        if constexpr (requires { m.id; })
          return m.id;
        else
          return std::nullopt;
      },
      message);
}

RequestId message_id(const ClientMessage& message) {
  return std::visit([](const auto& m) { return m.id; }, message);
}

}  // namespace korvane_repo::store::remote
