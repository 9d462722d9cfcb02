#include "repo/store/remote/codec.hpp"

#include <fmt/format.h>

#include <array>

#include "repo/json.hpp"

namespace korvane_repo::store::remote::codec {

namespace {

using json::ReadResult;
using json::Reader;

// ---- field values by type

void write_value(std::string& out, std::uint64_t value) { fmt::format_to(std::back_inserter(out), "{}", value); }
void write_value(std::string& out, bool value) { out += value ? "true" : "false"; }
void write_value(std::string& out, const std::string& value) { json::write_string(out, value); }
void write_value(std::string& out, const ContentHash& value) {
  out += '"';
  out += value.to_prefixed();
  out += '"';
}
void write_value(std::string& out, const Object& value) { value.serialize(out); }

template <typename A, typename B>
void write_value(std::string& out, const std::pair<A, B>& pair) {
  out += '[';
  write_value(out, pair.first);
  out += ',';
  write_value(out, pair.second);
  out += ']';
}

template <typename T>
void write_value(std::string& out, const std::optional<T>& value) {
  if (value)
    write_value(out, *value);
  else
    out += "null";
}

template <typename T>
void write_value(std::string& out, const std::vector<T>& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += ',';
    write_value(out, items[i]);
  }
  out += ']';
}

template <typename T>
struct Tag {};

ReadResult<std::uint64_t> read_value(Reader& in, Tag<std::uint64_t>) { return in.read_u64(); }
ReadResult<bool> read_value(Reader& in, Tag<bool>) { return in.read_bool(); }
ReadResult<std::string> read_value(Reader& in, Tag<std::string>) { return in.read_string(); }
ReadResult<Object> read_value(Reader& in, Tag<Object>) { return Object::deserialize(in); }

ReadResult<ContentHash> read_value(Reader& in, Tag<ContentHash>) {
  auto text = in.read_string();
  if (!text) return std::unexpected(std::move(text.error()));
  auto hash = ContentHash::from_str(*text);
  if (!hash) return std::unexpected(in.error(hash.error().display()));
  return *hash;
}

template <typename T>
ReadResult<std::optional<T>> read_value(Reader& in, Tag<std::optional<T>>) {
  auto null = in.read_null();
  if (!null) return std::unexpected(std::move(null.error()));
  if (*null) return std::optional<T>();
  auto value = read_value(in, Tag<T>{});
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<T>(std::move(*value));
}

template <typename T>
ReadResult<std::vector<T>> read_value(Reader& in, Tag<std::vector<T>>) {
  std::vector<T> items;
  auto read = in.read_array("a sequence", [&]() -> ReadResult<void> {
    auto item = read_value(in, Tag<T>{});
    if (!item) return std::unexpected(std::move(item.error()));
    items.push_back(std::move(*item));
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return items;
}

template <typename A, typename B>
ReadResult<std::pair<A, B>> read_value(Reader& in, Tag<std::pair<A, B>>) {
  std::optional<A> first;
  std::optional<B> second;
  std::size_t count = 0;
  auto read = in.read_array("a tuple of size 2", [&]() -> ReadResult<void> {
    const std::size_t index = count++;
    if (index == 0) {
      auto value = read_value(in, Tag<A>{});
      if (!value) return std::unexpected(std::move(value.error()));
      first.emplace(std::move(*value));
    } else if (index == 1) {
      auto value = read_value(in, Tag<B>{});
      if (!value) return std::unexpected(std::move(value.error()));
      second.emplace(std::move(*value));
    } else {
      return in.skip_value();
    }
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  if (count != 2) return std::unexpected(in.error(fmt::format("invalid length {}, expected a tuple of size 2", count)));
  return std::pair<A, B>(std::move(*first), std::move(*second));
}

template <typename T>
constexpr bool is_optional = false;
template <typename T>
constexpr bool is_optional<std::optional<T>> = true;

// ---- records

template <typename Message>
void write_message(std::string& out, const Message& message) {
  out += '{';
  json::write_string(out, Message::variant_name);
  out += ":{";
  bool first = true;
  std::apply(
      [&](const auto&... fields) {
        ((out += first ? "" : ",", first = false, json::write_string(out, fields.name), out += ':',
          write_value(out, message.*(fields.member))),
         ...);
      },
      Message::fields());
  out += "}}";
}

template <typename Record, typename T>
ReadResult<void> read_field(Reader& in, Record& record, const Field<Record, T>& f) {
  auto value = read_value(in, Tag<T>{});
  if (!value) return std::unexpected(std::move(value.error()));
  record.*(f.member) = std::move(*value);
  return {};
}

// Calls `each(index, field)` for the field at `index`, returning its result.
template <typename Fields, typename Each, std::size_t... I>
ReadResult<void> at_index(const Fields& fields, std::size_t index, Each&& each, std::index_sequence<I...>) {
  ReadResult<void> result;
  ((index == I ? (result = each(std::get<I>(fields)), true) : false) || ...);
  return result;
}

template <typename Message>
ReadResult<Message> read_fields_object(Reader& in) {
  constexpr auto fields = Message::fields();
  constexpr std::size_t N = std::tuple_size_v<decltype(fields)>;
  constexpr auto indices = std::make_index_sequence<N>{};
  Message message{};
  std::array<bool, N> seen{};
  auto read = in.read_object(fmt::format("struct variant {}", Message::variant_name), [&](std::string key) -> ReadResult<void> {
    std::size_t index = N;
    std::apply([&](const auto&... f) {
      std::size_t i = 0;
      ((f.name == key && index == N ? index = i : 0, ++i), ...);
    }, fields);
    if (index == N) return in.skip_value();
    if (seen[index]) return std::unexpected(in.error(fmt::format("duplicate field `{}`", key)));
    seen[index] = true;
    return at_index(fields, index, [&](const auto& f) { return read_field(in, message, f); }, indices);
  });
  if (!read) return std::unexpected(std::move(read.error()));
  std::optional<std::string_view> missing;
  std::size_t i = 0;
  std::apply([&](const auto&... f) {
    ((!seen[i] && !is_optional<std::remove_cvref_t<decltype(message.*(f.member))>> && !missing ? missing = f.name
                                                                                                  : missing,
      ++i),
     ...);
  }, fields);
  if (missing) return std::unexpected(in.error(fmt::format("missing field `{}`", *missing)));
  return message;
}

template <typename Message>
ReadResult<Message> read_fields_array(Reader& in) {
  constexpr auto fields = Message::fields();
  constexpr std::size_t N = std::tuple_size_v<decltype(fields)>;
  Message message{};
  std::size_t count = 0;
  auto read = in.read_array("", [&]() -> ReadResult<void> {
    const std::size_t index = count++;
    if (index >= N) return std::unexpected(in.error(fmt::format("invalid length {}, expected {} elements", count, N)));
    return at_index(fields, index, [&](const auto& f) { return read_field(in, message, f); },
                    std::make_index_sequence<N>{});
  });
  if (!read) return std::unexpected(std::move(read.error()));
  if (count != N) return std::unexpected(in.error(fmt::format("invalid length {}, expected {} elements", count, N)));
  return message;
}

template <typename Message>
ReadResult<Message> read_fields(Reader& in) {
  const auto next = in.peek();
  if (next == '{') return read_fields_object<Message>(in);
  if (next == '[') return read_fields_array<Message>(in);
  return std::unexpected(in.invalid_type(fmt::format("struct variant {}", Message::variant_name)));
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
  ReadResult<Variant> message = std::unexpected(json::ReadError{});
  if (!read_named<Variant>(in, *name, message, indices))
    return std::unexpected(in.error(
        fmt::format("unknown variant `{}`, expected one of {}", *name, variant_names<Variant>(indices))));
  if (!message) return message;
  const auto close = in.peek();
  if (!close) return std::unexpected(in.error("EOF while parsing an object"));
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
  if (!message) return std::unexpected(error::Error::storage(message.error().display()));
  return std::move(*message);
}

// Reads `{"Variant":{..."id":N...}}` or `{"Variant":[N,...]}` up to the id.
std::optional<RequestId> read_request_id(Reader& in) {
  if (in.peek() != '{') return std::nullopt;
  in.bump();
  if (!in.read_key()) return std::nullopt;
  // The rest of the text need not decode: only an id read before any error counts.
  std::optional<RequestId> id;
  if (in.peek() == '[') {
    korvane_xml::ignore_failure(in.read_array("fields", [&]() -> ReadResult<void> {
      if (id) return in.skip_value();
      auto value = in.read_u64();
      if (!value) return std::unexpected(std::move(value.error()));
      id = *value;
      return {};
    }));
    return id;
  }
  korvane_xml::ignore_failure(in.read_object("fields", [&](std::string key) -> ReadResult<void> {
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
