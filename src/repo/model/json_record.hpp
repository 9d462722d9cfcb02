// Typed JSON values and records for the table-driven codecs (objects and
// protocol messages). `Value<T>` writes and reads one value of type T; a record
// type lists its members as a tuple of `Field`s (wire name, member, whether
// reading needs it) and `write_record`/`read_record` do the rest.
#pragma once

#include <fmt/format.h>

#include <array>
#include <iterator>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "repo/model/json.hpp"
#include "repo/model/timestamp.hpp"
#include "xml/hash.hpp"

namespace korvane_repo::json {

// Writes and reads one value of type T: `static void write(std::string&, const T&)`
// and `static ReadResult<T> read(Reader&)`; `static std::size_t size(const T&)`
// counts the bytes `write` appends without writing them.
template <typename T>
struct Value;

template <>
struct Value<std::string> {
  static void write(std::string& out, const std::string& value) { write_string(out, value); }
  static std::size_t size(const std::string& value) { return string_size(value); }
  static ReadResult<std::string> read(Reader& in) { return in.read_string(); }
};

template <>
struct Value<bool> {
  static void write(std::string& out, bool value) { out += value ? "true" : "false"; }
  static std::size_t size(bool value) { return value ? 4 : 5; }
  static ReadResult<bool> read(Reader& in) { return in.read_bool(); }
};

template <>
struct Value<std::uint64_t> {
  static void write(std::string& out, std::uint64_t value) { fmt::format_to(std::back_inserter(out), "{}", value); }
  static std::size_t size(std::uint64_t value) {
    std::size_t digits = 1;
    for (; value >= 10; value /= 10) ++digits;
    return digits;
  }
  static ReadResult<std::uint64_t> read(Reader& in) { return in.read_u64(); }
};

// The quoted prefixed form, "sha256:" and 64 hexadecimal digits.
template <>
struct Value<korvane_xml::hash::ContentHash> {
  static void write(std::string& out, const korvane_xml::hash::ContentHash& hash);
  static std::size_t size(const korvane_xml::hash::ContentHash& hash) {
    return 2 + korvane_xml::hash::kPrefix.size() + 2 * hash.bytes().size();
  }
  static ReadResult<korvane_xml::hash::ContentHash> read(Reader& in);
};

// An RFC 3339 string.
template <>
struct Value<timestamp::Timestamp> {
  static void write(std::string& out, timestamp::Timestamp ts);
  static std::size_t size(timestamp::Timestamp ts);
  static ReadResult<timestamp::Timestamp> read(Reader& in);
};

// A record that writes and reads itself (an object, an attribute, ...), and
// counts what it writes with `serialized_size()`.
template <typename T>
concept SelfCoded = requires(const T& value, std::string& out, Reader& in) {
  value.serialize(out);
  { T::deserialize(in) } -> std::same_as<ReadResult<T>>;
};

template <SelfCoded T>
struct Value<T> {
  static void write(std::string& out, const T& value) { value.serialize(out); }
  static std::size_t size(const T& value) { return value.serialized_size(); }
  static ReadResult<T> read(Reader& in) { return T::deserialize(in); }
};

// `null` for nothing.
template <typename T>
struct Value<std::optional<T>> {
  static void write(std::string& out, const std::optional<T>& value) {
    if (value)
      Value<T>::write(out, *value);
    else
      out += "null";
  }
  static std::size_t size(const std::optional<T>& value) { return value ? Value<T>::size(*value) : 4; }
  static ReadResult<std::optional<T>> read(Reader& in) {
    auto null = in.read_null();
    if (!null) return std::unexpected(std::move(null.error()));
    if (*null) return std::optional<T>();
    auto value = Value<T>::read(in);
    if (!value) return std::unexpected(std::move(value.error()));
    return std::optional<T>(std::move(*value));
  }
};

// An array.
template <typename T>
struct Value<std::vector<T>> {
  static constexpr std::size_t kKeptBytes = std::size_t{256} << 10;
  static void write(std::string& out, const std::vector<T>& items) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i != 0) out += ',';
      Value<T>::write(out, items[i]);
    }
    out += ']';
  }
  static std::size_t size(const std::vector<T>& items) {
    std::size_t bytes = 2 + (items.empty() ? 0 : items.size() - 1);
    for (const auto& item : items) bytes += Value<T>::size(item);
    return bytes;
  }
  // The items gather in a buffer the thread keeps (a nested read of the same
  // type takes a fresh one; a large one is not kept), so that the result is
  // allocated once, at its size.
  static ReadResult<std::vector<T>> read(Reader& in) {
    static thread_local std::vector<T> kept;
    std::vector<T> gathered = std::exchange(kept, {});
    gathered.clear();
    auto read = in.read_array("a sequence", [&]() -> ReadResult<void> {
      auto item = Value<T>::read(in);
      if (!item) return std::unexpected(std::move(item.error()));
      gathered.push_back(std::move(*item));
      return {};
    });
    std::vector<T> items(std::make_move_iterator(gathered.begin()), std::make_move_iterator(gathered.end()));
    gathered.clear();
    if (gathered.capacity() * sizeof(T) <= kKeptBytes) kept = std::move(gathered);
    if (!read) return std::unexpected(std::move(read.error()));
    return items;
  }
};

// An array of exactly two; elements past the second are read and refused by count.
template <typename A, typename B>
struct Value<std::pair<A, B>> {
  static void write(std::string& out, const std::pair<A, B>& pair) {
    out += '[';
    Value<A>::write(out, pair.first);
    out += ',';
    Value<B>::write(out, pair.second);
    out += ']';
  }
  static std::size_t size(const std::pair<A, B>& pair) {
    return 3 + Value<A>::size(pair.first) + Value<B>::size(pair.second);
  }
  static ReadResult<std::pair<A, B>> read(Reader& in) {
    std::optional<A> first;
    std::optional<B> second;
    std::size_t count = 0;
    auto read = in.read_array("a tuple of size 2", [&]() -> ReadResult<void> {
      const std::size_t index = count++;
      if (index == 0) return into(first, Value<A>::read(in));
      if (index == 1) return into(second, Value<B>::read(in));
      return in.skip_value();
    });
    if (!read) return std::unexpected(std::move(read.error()));
    if (count != 2) return std::unexpected(in.error(fmt::format("invalid length {}, expected a tuple of size 2", count)));
    return std::pair<A, B>(std::move(*first), std::move(*second));
  }

 private:
  template <typename T>
  static ReadResult<void> into(std::optional<T>& slot, ReadResult<T> value) {
    if (!value) return std::unexpected(std::move(value.error()));
    slot.emplace(std::move(*value));
    return {};
  }
};

template <typename T>
inline constexpr bool kIsOptional = false;
template <typename T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

// One member of a record: its wire name, where it lives, and whether reading
// fails without it.
template <typename Record, typename T>
struct Field {
  using Type = T;
  std::string_view name;
  T Record::*member;
  bool required;
};

// A member reading needs, unless it is optional (then absent reads as nothing).
template <typename Record, typename T>
constexpr Field<Record, T> field(std::string_view name, T Record::*member) {
  return {name, member, !kIsOptional<T>};
}

// A member that may be absent: it then keeps its default (an empty list).
template <typename Record, typename T>
constexpr Field<Record, T> defaulted(std::string_view name, T Record::*member) {
  return {name, member, false};
}

namespace detail {

template <typename Record, typename T>
ReadResult<void> read_member(Reader& in, Record& record, const Field<Record, T>& f) {
  auto value = Value<T>::read(in);
  if (!value) return std::unexpected(std::move(value.error()));
  record.*(f.member) = std::move(*value);
  return {};
}

// The position of the member named `key`, or the table's size.
template <typename... Fields>
std::size_t field_index(const std::tuple<Fields...>& fields, std::string_view key) {
  std::size_t index = sizeof...(Fields);
  std::size_t i = 0;
  std::apply([&](const auto&... f) { (void)((f.name == key ? (index = i, true) : (++i, false)) || ...); }, fields);
  return index;
}

}  // namespace detail

// {"name":value,...} in table order.
template <typename Record, typename... Fields>
void write_record(std::string& out, const Record& record, const std::tuple<Fields...>& fields) {
  out += '{';
  bool first = true;
  std::apply(
      [&](const auto&... f) {
        ((out += first ? "" : ",", first = false, write_string(out, f.name), out += ':',
          Value<typename std::remove_cvref_t<decltype(f)>::Type>::write(out, record.*(f.member))),
         ...);
      },
      fields);
  out += '}';
}

// The bytes write_record appends for `record`.
template <typename Record, typename... Fields>
std::size_t record_size(const Record& record, const std::tuple<Fields...>& fields) {
  std::size_t bytes = 2 + (sizeof...(Fields) == 0 ? 0 : sizeof...(Fields) - 1);
  std::apply(
      [&](const auto&... f) {
        ((bytes += string_size(f.name) + 1 +
                   Value<typename std::remove_cvref_t<decltype(f)>::Type>::size(record.*(f.member))),
         ...);
      },
      fields);
  return bytes;
}

// Reads the value of the field at `index` (below the table's size) into `record`.
template <typename Record, typename... Fields>
ReadResult<void> read_field_at(Reader& in, Record& record, const std::tuple<Fields...>& fields, std::size_t index) {
  ReadResult<void> result;
  std::size_t i = 0;
  std::apply(
      [&](const auto&... f) {
        (void)((i++ == index ? (result = detail::read_member(in, record, f), true) : false) || ...);
      },
      fields);
  return result;
}

// Members in any order; unknown members skipped, repeated ones refused, and at
// the closing brace the first missing required member in table order.
// `expected` names the record in an "invalid type" error.
template <typename Record, typename... Fields>
ReadResult<Record> read_record(Reader& in, std::string_view expected, const std::tuple<Fields...>& fields) {
  constexpr std::size_t N = sizeof...(Fields);
  Record record{};
  std::array<bool, N> seen{};
  auto read = in.read_object_viewed(expected, [&](std::string_view key) -> ReadResult<void> {
    const std::size_t index = detail::field_index(fields, key);
    if (index == N) return in.skip_value();
    if (seen[index]) return std::unexpected(in.error(fmt::format("duplicate field `{}`", key)));
    seen[index] = true;
    return read_field_at(in, record, fields, index);
  });
  if (!read) return std::unexpected(std::move(read.error()));
  std::optional<std::string_view> missing;
  std::size_t i = 0;
  std::apply([&](const auto&... f) { ((!missing && f.required && !seen[i] ? missing = f.name : missing, ++i), ...); },
             fields);
  if (missing) return std::unexpected(in.error(fmt::format("missing field `{}`", *missing)));
  return record;
}

}  // namespace korvane_repo::json
