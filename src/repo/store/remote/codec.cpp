/*
 * Converts client and server messages to and from JSON text in which an object's single member
 * name selects the variant and its value holds the fields. Encoding visits the active alternative
 * and writes its fields as an object. Decoding matches the member name against the variant's
 * alternatives, accepts the fields as an object or a positional array, and requires the text to
 * end after the closing brace. A separate, lenient path pulls out just the request id, so that an
 * id can be found even in text that does not decode.
 */
#include "repo/store/remote/codec.hpp"

#include <fmt/format.h>

#include "repo/model/json_record.hpp"

namespace korvane_repo::store::remote::codec {

namespace {

using json::ReadResult;
using json::Reader;

template <typename Message>
void write_message(std::string& out, const Message& message) {
  out += '{';
  json::write_string(out, Message::variant_name);
  out += ':';
  json::write_record(out, message, Message::fields());
  out += '}';
}

// The fields as a positional array: exactly one element per field.
template <typename Message>
ReadResult<Message> read_fields_array(Reader& in) {
  // The field list is a compile-time tuple, so its order is the order of the array elements and N
  // is the exact length required.
  constexpr auto fields = Message::fields();
  constexpr std::size_t N = std::tuple_size_v<decltype(fields)>;
  Message message{};
  std::size_t count = 0;
  auto read = in.read_array("", [&]() -> ReadResult<void> {
    const std::size_t index = count++;
    // Checked before the field is read, so index never passes the last field. With N = 3, a fourth
    // element has index 3 and count 4, giving "invalid length 4, expected 3 elements".
    if (index >= N) return std::unexpected(in.error(fmt::format("invalid length {}, expected {} elements", count, N)));
    return json::read_field_at(in, message, fields, index);
  });
  if (!read) return std::unexpected(std::move(read.error()));
  // Catches arrays that are too short: two elements for N = 3 leave count at 2, and the
  // default-filled third field is not passed off as data.
  if (count != N) return std::unexpected(in.error(fmt::format("invalid length {}, expected {} elements", count, N)));
  return message;
}

template <typename Message>
ReadResult<Message> read_fields(Reader& in) {
  const auto next = in.peek();
  if (next == '[') return read_fields_array<Message>(in);
  const std::string expected = fmt::format("struct variant {}", Message::variant_name);
  if (next == '{') return json::read_record<Message>(in, expected, Message::fields());
  return std::unexpected(in.invalid_type(expected));
}

template <typename Variant, std::size_t... I>
std::string variant_names(std::index_sequence<I...>) {
  std::string names;
  ((names += fmt::format("{}`{}`", I == 0 ? "" : ", ", std::variant_alternative_t<I, Variant>::variant_name)), ...);
  return names;
}

// Reads the value of the variant named `name` into `out`; false if no variant has that name.
template <typename Variant, std::size_t... I>
bool read_named(Reader& in, std::string_view name, ReadResult<Variant>& out, std::index_sequence<I...>) {
  // The fold stops at the first matching name. True means only that the name matched: a failure
  // while reading the fields is stored in `out`, and the caller must check it separately.
  return ((std::variant_alternative_t<I, Variant>::variant_name == name
               ? (out = [&]() -> ReadResult<Variant> {
                    auto message = read_fields<std::variant_alternative_t<I, Variant>>(in);
                    if (!message) return std::unexpected(std::move(message.error()));
                    return Variant(std::in_place_index<I>, std::move(*message));
                  }(),
                  true)
               : false) ||
          ...);
}

template <typename Variant>
ReadResult<Variant> read_message(std::string_view bytes) {
  constexpr auto indices = std::make_index_sequence<std::variant_size_v<Variant>>{};
  Reader in(bytes);
  const auto next = in.peek();
  if (next != '{') return std::unexpected(in.invalid_type("an externally tagged enum"));
  in.bump();
  auto name = in.read_key();
  if (!name) return std::unexpected(std::move(name.error()));
  // A placeholder that read_named overwrites whenever a name matches; without a match it is
  // discarded for the "unknown variant" error.
  ReadResult<Variant> message = std::unexpected(json::ReadError{});
  if (!read_named<Variant>(in, *name, message, indices))
    return std::unexpected(in.error(
        fmt::format("unknown variant `{}`, expected one of {}", *name, variant_names<Variant>(indices))));
  if (!message) return message;
  const auto close = in.peek();
  if (!close) return std::unexpected(in.error("EOF while parsing an object"));
  // A second member, as in `{"A":{},"B":{}}`, is refused here, since one message names exactly one
  // variant.
  if (*close != '}') return std::unexpected(in.error_at_next("expected a single member"));
  in.bump();
  if (auto end = in.finish(); !end) return std::unexpected(std::move(end.error()));
  return message;
}

template <typename Variant>
error::Result<std::string> encode_any(const Variant& message) {
  std::string out;
  std::visit([&](const auto& m) { write_message(out, m); }, message);
  return out;
}

template <typename Variant>
error::Result<Variant> decode_any(std::string_view bytes) {
  auto message = read_message<Variant>(bytes);
  // Reader errors become storage errors here, in their display form, so callers of the codec see
  // one error type.
  if (!message) return std::unexpected(error::Error::storage(message.error().display()));
  return std::move(*message);
}

// Reads `{"Variant":{..."id":N...}}` or `{"Variant":[N,...]}` up to the id.
std::optional<RequestId> read_request_id(Reader& in) {
  if (in.peek() != '{') return std::nullopt;
  in.bump();
  // The variant name is read but not checked, so a message of an unknown variant still yields its
  // id.
  if (!in.read_key()) return std::nullopt;
  // The rest of the text need not decode: only an id read before any error counts.
  std::optional<RequestId> id;
  if (in.peek() == '[') {
    korvane_xml::ignore_failure(in.read_array("fields", [&]() -> ReadResult<void> {
      // In the positional form the first element is taken as the id; later ones are skipped. If
      // the first is not an unsigned integer, reading stops and no id is returned.
      if (id) return in.skip_value();
      auto value = in.read_u64();
      if (!value) return std::unexpected(std::move(value.error()));
      id = *value;
      return {};
    }));
    return id;
  }
  korvane_xml::ignore_failure(in.read_object("fields", [&](std::string key) -> ReadResult<void> {
    // The id may follow other members, which are skipped. The first "id" wins when the key is
    // repeated.
    if (key != "id" || id) return in.skip_value();
    auto value = in.read_u64();
    if (!value) return std::unexpected(std::move(value.error()));
    id = *value;
    return {};
  }));
  return id;
}

}  // namespace

std::optional<RequestId> JsonCodec::request_id(std::string_view bytes) {
  Reader in(bytes);
  return read_request_id(in);
}

error::Result<std::string> JsonCodec::encode(const ClientMessage& message) { return encode_any(message); }
error::Result<std::string> JsonCodec::encode(const ServerMessage& message) { return encode_any(message); }
error::Result<ClientMessage> JsonCodec::decode_client(std::string_view bytes) {
  return decode_any<ClientMessage>(bytes);
}
error::Result<ServerMessage> JsonCodec::decode_server(std::string_view bytes) {
  return decode_any<ServerMessage>(bytes);
}

}  // namespace korvane_repo::store::remote::codec
