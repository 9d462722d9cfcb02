// JSON primitives shared by the object form and the wire messages: a writer of
// strings in one fixed escaping, and a strict pull reader that reports where
// it stopped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "xml/expected.hpp"

namespace korvane_repo::json {

// A reading failure and the position at which reading stopped: the line
// (from 1) and the number of bytes read on that line.
struct ReadError {
  std::string message;
  std::size_t line = 1;
  std::size_t column = 0;

  // "{message} at line {line} column {column}".
  std::string display() const;

  friend bool operator==(const ReadError&, const ReadError&) = default;
};

template <typename T>
using ReadResult = korvane_xml::Expected<T, ReadError>;

// Appends `text` as a JSON string. Escapes the quotation mark, the backslash,
// \b \t \n \f \r and other controls as \u00xx; every other byte is copied.
void write_string(std::string& out, std::string_view text);
// The bytes write_string appends for `text`.
std::size_t string_size(std::string_view text);

// A strict reader over one JSON text (RFC 8259) for typed decoders: the caller
// asks for the value it expects and the reader checks the syntax on the way.
// Any input gives a value or a ReadError; nesting beyond kMaxDepth is an error.
class Reader {
 public:
  static constexpr std::size_t kMaxDepth = 128;

  // The reader borrows the text, which must outlive it.
  explicit Reader(std::string_view text) : text_(text) {}
  explicit Reader(const char* text) : text_(text) {}
  explicit Reader(std::string&&) = delete;

  // The next byte after whitespace, or nothing at the end of the text.
  std::optional<char> peek();

  // A string value; fails with the syntax error, or "invalid type" for any
  // other value (`expected` names what the caller wanted, e.g. "a string").
  ReadResult<std::string> read_string(std::string_view expected = "a string");
  // As read_string; a string of printable ASCII without escapes is borrowed
  // from the text, any other is decoded into `storage` and viewed there.
  ReadResult<std::string_view> read_string_view(std::string& storage, std::string_view expected = "a string");

  // True and consumed when the next value is `null`.
  ReadResult<bool> read_null();

  // `true` or `false`; any other value is "invalid type".
  ReadResult<bool> read_bool(std::string_view expected = "a boolean");

  // An integer from 0 to 2^64-1 written without sign, fraction or exponent;
  // any other value (a string, a negative or fractional number) is "invalid
  // type", a larger integer "invalid value".
  ReadResult<std::uint64_t> read_u64(std::string_view expected = "u64");

  // An object, member by member: `member(key)` is called before each value
  // and must consume it. Any other value is "invalid type" against `expected`.
  template <typename Member>
  ReadResult<void> read_object(std::string_view expected, Member&& member);

  // An array, element by element: `element()` must consume each value.
  template <typename Element>
  ReadResult<void> read_array(std::string_view expected, Element&& element);

  // As read_object, each member's name handed to `member` as a view that is
  // valid during the call.
  template <typename Member>
  ReadResult<void> read_object_viewed(std::string_view expected, Member&& member);

  // A member name and the colon after it, for a caller that walks an object's
  // members itself (after consuming its "{").
  ReadResult<std::string> read_key();
  // As read_key; a name of printable ASCII without escapes is borrowed from the
  // text, any other is decoded into `storage` and viewed there.
  ReadResult<std::string_view> read_key_view(std::string& storage);

  // Consumes any one value, checking its syntax.
  ReadResult<void> skip_value();

  // "invalid type: {found}, expected {expected}" for the value at hand, which
  // is read (or, if it is malformed, the syntax error met on the way).
  ReadError invalid_type(std::string_view expected);

  // Only whitespace may remain: otherwise "trailing characters".
  ReadResult<void> finish();

  // An error at the current position (bytes read so far).
  ReadError error(std::string message) const;
  // An error that counts the next byte as read, the one that was not wanted.
  ReadError error_at_next(std::string message) const;

  // Consumes the byte that peek() returned.
  void bump() { ++pos_; }

 private:
  enum class Close { Object, Array };

  template <typename Each>
  ReadResult<void> read_items(Close kind, std::string_view expected, Each&& each);
  ReadError error_at(std::size_t offset, std::string message) const;
  ReadResult<void> open(char bracket);
  // After an element or at the start: true when the container ends here
  // (consumed), false when another element follows (its comma consumed).
  ReadResult<bool> at_close(Close kind, bool first);
  ReadResult<std::string> string_body();
  // Where the run of printable ASCII other than `"` and `\` from `from` ends.
  std::size_t plain_end(std::size_t from) const;
  ReadResult<std::string> describe_value();
  ReadResult<std::string> number_text();
  ReadResult<void> literal(std::string_view word);
  ReadResult<unsigned> hex_escape();

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
};

template <typename Each>
ReadResult<void> Reader::read_items(Close kind, std::string_view expected, Each&& each) {
  const char bracket = kind == Close::Object ? '{' : '[';
  if (peek() != bracket) return std::unexpected(invalid_type(expected));
  if (auto opened = open(bracket); !opened) return opened;
  for (bool first = true;; first = false) {
    auto closed = at_close(kind, first);
    if (!closed) return std::unexpected(std::move(closed.error()));
    if (*closed) return {};
    if (auto done = each(); !done) return done;
  }
}

template <typename Member>
ReadResult<void> Reader::read_object(std::string_view expected, Member&& member) {
  return read_items(Close::Object, expected, [&]() -> ReadResult<void> {
    auto key = read_key();
    if (!key) return std::unexpected(std::move(key.error()));
    return member(std::move(*key));
  });
}

template <typename Member>
ReadResult<void> Reader::read_object_viewed(std::string_view expected, Member&& member) {
  std::string storage;
  return read_items(Close::Object, expected, [&]() -> ReadResult<void> {
    auto key = read_key_view(storage);
    if (!key) return std::unexpected(std::move(key.error()));
    return member(*key);
  });
}

template <typename Element>
ReadResult<void> Reader::read_array(std::string_view expected, Element&& element) {
  return read_items(Close::Array, expected, element);
}

}  // namespace korvane_repo::json
