/*
 * Writes JSON strings and reads JSON text strictly, in one forward pass over a borrowed view. The
 * reader's state is a byte offset, which moves past whitespace and then over each token, and a
 * count of open containers. Typed reads look at the next byte to choose a path; when it does not
 * fit, the value at hand is itself read so that the message can name what was found. Failures come
 * back as values carrying a line and column worked out from the offset only at that moment. After
 * a failure the offset stays where reading stopped, so a caller should give up on the text and not
 * resume.
 */
#include "repo/model/json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "repo/model/debug.hpp"
#include "xml/utf8.hpp"

namespace korvane_repo::json {

namespace {

using korvane_xml::utf8::append_utf8;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// How a number shows inside a message: an integer as written, any other
// number as the nearest double (or as written when it has none).
std::string describe_number(std::string_view text) {
  // Tries the narrowest form first: signed 64-bit, then unsigned for values above 2^63-1, then
  // double. An integer too large for both, or below the signed range, therefore shows as a
  // floating point number.
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (text.find_first_of(".eE") == std::string_view::npos) {
    std::int64_t i = 0;
    if (std::from_chars(first, last, i).ec == std::errc()) return fmt::format("integer `{}`", i);
    std::uint64_t u = 0;
    if (std::from_chars(first, last, u).ec == std::errc()) return fmt::format("integer `{}`", u);
  }
  double d = 0;
  std::string shown(text);
  if (std::from_chars(first, last, d).ec == std::errc()) {
    // The shortest form of a double that reads back exactly takes at most 24 characters, so the
    // conversion cannot run out of room.
    char buffer[32];
    shown.assign(buffer, std::to_chars(buffer, buffer + sizeof buffer, d).ptr);
    // Keeps a whole double distinguishable from an integer: `1e2` is converted to `100` and shown
    // as `100.0`.
    if (shown.find_first_of(".e") == std::string::npos) shown += ".0";
  }
  return "floating point `" + shown + "`";
}

}  // namespace

std::string ReadError::display() const { return fmt::format("{} at line {} column {}", message, line, column); }

namespace {

// Takes an unsigned char because bytes of multi-byte UTF-8 sequences would be negative in a signed
// char and pass for controls.
bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// The letter after the backslash of c's two-character escape, or 0 when c
// takes the six-character \u00xx.
char short_escape(unsigned char c) {
  switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '\b': return 'b';
    case '\t': return 't';
    case '\n': return 'n';
    case '\f': return 'f';
    case '\r': return 'r';
    default: return 0;
  }
}

}  // namespace

void write_string(std::string& out, std::string_view text) {
  out += '"';
  // Start of the pending run of bytes that need no escape. Runs are copied whole when an escape
  // interrupts them: for a, newline, b the loop appends `a`, then `\n`, and the tail `b` is
  // appended after the loop.
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!needs_escape(c)) continue;
    out.append(text.substr(plain, i - plain));
    plain = i + 1;
    if (const char letter = short_escape(c)) {
      out += '\\';
      out += letter;
    } else {
      out += fmt::format("\\u{:04x}", c);
    }
  }
  out.append(text.substr(plain));
  out += '"';
}

std::size_t string_size(std::string_view text) {
  std::size_t bytes = 2 + text.size();
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (needs_escape(byte)) bytes += short_escape(byte) ? 1 : 5;
  }
  return bytes;
}

// Skips whitespace for good but leaves the returned byte unread, so calling it again gives the
// same answer. Once it has returned a byte, `pos_` is a valid index, which the token readers rely
// on.
std::optional<char> Reader::peek() {
  while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  if (pos_ == text_.size()) return std::nullopt;
  return text_[pos_];
}

ReadError Reader::error_at(std::size_t offset, std::string message) const {
  const std::string_view read = text_.substr(0, offset);
  const std::size_t last_newline = read.rfind('\n');
  const auto lines = static_cast<std::size_t>(std::count(read.begin(), read.end(), '\n'));
  const std::size_t column = last_newline == std::string_view::npos ? offset : offset - last_newline - 1;
  return {std::move(message), lines + 1, column};
}

ReadError Reader::error(std::string message) const { return error_at(pos_, std::move(message)); }

ReadError Reader::error_at_next(std::string message) const {
  // Clamped so that at the end of the text the position does not go past the last byte.
  return error_at(std::min(pos_ + 1, text_.size()), std::move(message));
}

ReadResult<void> Reader::finish() {
  if (peek()) return std::unexpected(error_at_next("trailing characters"));
  return {};
}

ReadResult<void> Reader::open(char bracket) {
  if (peek() != bracket) return std::unexpected(error_at_next("expected value"));
  bump();
  // Counts containers open at once, not in total, since at_close takes one off for each that ends.
  // The 128th nested level is accepted and the 129th refused, which also bounds the recursion of
  // skip_value.
  if (++depth_ > kMaxDepth) return std::unexpected(error("recursion limit exceeded"));
  return {};
}

ReadResult<bool> Reader::at_close(Close kind, bool first) {
  const char close = kind == Close::Object ? '}' : ']';
  const auto next = peek();
  if (!next)
    return std::unexpected(error(kind == Close::Object ? "EOF while parsing an object" : "EOF while parsing a list"));
  if (*next == close) {
    bump();
    --depth_;
    return true;
  }
  // Before the first element no comma is due, so the byte is left for the element's own reader to
  // judge; `[,` fails there.
  if (first) return false;
  if (*next != ',')
    return std::unexpected(error_at_next(kind == Close::Object ? "expected `,` or `}`" : "expected `,` or `]`"));
  bump();
  // Looking past the comma is what refuses `[1,]`. If the text ends here instead, this reports no
  // error and the next element's read meets the end.
  if (peek() == close) return std::unexpected(error_at_next("trailing comma"));
  return false;
}

ReadResult<std::string> Reader::read_key() {
  const auto next = peek();
  if (!next) return std::unexpected(error("EOF while parsing a value"));
  if (*next != '"') return std::unexpected(error_at_next("key must be a string"));
  bump();
  auto key = string_body();
  if (!key) return key;
  // The colon is consumed as part of the key, so the caller stands directly before the member's
  // value.
  const auto colon = peek();
  if (!colon) return std::unexpected(error("EOF while parsing an object"));
  if (*colon != ':') return std::unexpected(error_at_next("expected `:`"));
  bump();
  return key;
}

ReadResult<std::string_view> Reader::read_key_view(std::string& storage) {
  if (peek() == '"') {
    // Fast path without allocation: it scans ahead with local offsets and moves `pos_` only once
    // the closing quote and the colon are both found. Otherwise `pos_` still stands on the opening
    // quote, and read_key starts over to decode the name or produce the exact error.
    const std::size_t end = plain_end(pos_ + 1);
    std::size_t colon = end + 1;
    while (colon < text_.size() && is_space(text_[colon])) ++colon;
    if (end < text_.size() && text_[end] == '"' && colon < text_.size() && text_[colon] == ':') {
      const std::string_view key = text_.substr(pos_ + 1, end - pos_ - 1);
      pos_ = colon + 1;
      return key;
    }
  }
  auto key = read_key();
  if (!key) return std::unexpected(std::move(key.error()));
  storage = std::move(*key);
  return std::string_view(storage);
}

std::size_t Reader::plain_end(std::size_t from) const {
  // Bytes of 0x80 and above end the run whether char is signed or not: they are either negative or
  // above the upper bound. A run that reaches the closing quote is thus pure ASCII and needs
  // neither decoding nor UTF-8 validation.
  while (from < text_.size() && text_[from] != '"' && text_[from] != '\\' && text_[from] >= 0x20 && text_[from] < 0x7f)
    ++from;
  return from;
}

ReadResult<std::string> Reader::read_string(std::string_view expected) {
  if (peek() != '"') return std::unexpected(invalid_type(expected));
  bump();
  return string_body();
}

ReadResult<std::string_view> Reader::read_string_view(std::string& storage, std::string_view expected) {
  if (peek() != '"') return std::unexpected(invalid_type(expected));
  // The opening quote is not consumed yet, so that read_string can begin again from it when the
  // run stops at an escape, a non-ASCII byte or the end of the text.
  const std::size_t end = plain_end(pos_ + 1);
  if (end < text_.size() && text_[end] == '"') {
    const std::string_view plain = text_.substr(pos_ + 1, end - pos_ - 1);
    pos_ = end + 1;
    return plain;
  }
  auto decoded = read_string(expected);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  storage = std::move(*decoded);
  return std::string_view(storage);
}

ReadResult<bool> Reader::read_null() {
  if (peek() != 'n') return false;
  // A leading `n` commits to the word: `nul` is a syntax error, not a false result. With any other
  // first byte nothing but whitespace is consumed and the caller can read the value.
  if (auto word = literal("null"); !word) return std::unexpected(std::move(word.error()));
  return true;
}

ReadResult<unsigned> Reader::hex_escape() {
  unsigned value = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos_ == text_.size()) return std::unexpected(error("EOF while parsing a string"));
    const int digit = hex_digit(text_[pos_]);
    if (digit < 0) return std::unexpected(error_at_next("invalid escape"));
    // Shifts in four bits per digit, most significant first: `00e9` gives 0xE9.
    value = value << 4 | static_cast<unsigned>(digit);
    bump();
  }
  return value;
}

// Expects the opening quote to be consumed already and consumes the closing one. Each round copies
// a run of ordinary bytes, then handles the quote, control character or escape that ended it.
ReadResult<std::string> Reader::string_body() {
  std::string out;
  for (;;) {
    const std::size_t run = pos_;
    while (pos_ < text_.size() && text_[pos_] != '"' && text_[pos_] != '\\' &&
           static_cast<unsigned char>(text_[pos_]) >= 0x20)
      ++pos_;
    out.append(text_.substr(run, pos_ - run));
    if (pos_ == text_.size()) return std::unexpected(error("EOF while parsing a string"));
    const char c = text_[pos_];
    if (c == '"') {
      bump();
      // Checked once over the decoded result, since raw bytes were copied unexamined. The escapes
      // cannot cause a failure here, as unpaired surrogates are refused below.
      if (korvane_xml::utf8::validation_error(out)) return std::unexpected(error("invalid unicode code point"));
      return out;
    }
    if (c != '\\')
      return std::unexpected(error_at_next("control character (\\u0000-\\u001F) found while parsing a string"));
    bump();
    if (pos_ == text_.size()) return std::unexpected(error("EOF while parsing a string"));
    const char escape = text_[pos_];
    bump();
    switch (escape) {
      case '"': case '\\': case '/': out += escape; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        auto unit = hex_escape();
        if (!unit) return std::unexpected(std::move(unit.error()));
        unsigned cp = *unit;
        // A low surrogate is valid only as the second half of a pair, and that half is consumed in
        // the branch below.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return std::unexpected(error("lone trailing surrogate in hex escape"));
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (text_.substr(pos_, 2) != "\\u") return std::unexpected(error("lone leading surrogate in hex escape"));
          pos_ += 2;
          auto low = hex_escape();
          if (!low) return std::unexpected(std::move(low.error()));
          if (*low < 0xDC00 || *low > 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
          cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      default: return std::unexpected(error("invalid escape"));
    }
  }
}

// Stops right after the word without looking at what follows; in `nullx` the `x` is left for the
// next read to refuse.
ReadResult<void> Reader::literal(std::string_view word) {
  for (const char expected : word) {
    if (pos_ == text_.size()) return std::unexpected(error("EOF while parsing a value"));
    if (text_[pos_] != expected) return std::unexpected(error_at_next("expected ident"));
    bump();
  }
  return {};
}

// The text of a number, checked against the JSON grammar.
ReadResult<std::string> Reader::number_text() {
  // Requires a byte at `pos_`, which callers ensure by peeking for a minus sign or digit first.
  const std::size_t start = pos_;
  const auto digits = [&]() -> ReadResult<void> {
    if (pos_ == text_.size()) return std::unexpected(error("EOF while parsing a value"));
    if (!is_digit(text_[pos_])) return std::unexpected(error_at_next("invalid number"));
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    return {};
  };
  if (text_[pos_] == '-') bump();
  // A leading zero must stand alone, so `0`, `-0` and `0.5` pass while `01` is refused.
  if (pos_ < text_.size() && text_[pos_] == '0') {
    bump();
    if (pos_ < text_.size() && is_digit(text_[pos_])) return std::unexpected(error_at_next("invalid number"));
  } else if (auto whole = digits(); !whole) {
    return std::unexpected(std::move(whole.error()));
  }
  if (pos_ < text_.size() && text_[pos_] == '.') {
    bump();
    if (auto fraction = digits(); !fraction) return std::unexpected(std::move(fraction.error()));
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    bump();
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) bump();
    if (auto exponent = digits(); !exponent) return std::unexpected(std::move(exponent.error()));
  }
  return std::string(text_.substr(start, pos_ - start));
}

// Consumes what it describes, but of a container just the opening bracket, without counting it in
// `depth_`. It therefore serves for building an error, not for reading on.
ReadResult<std::string> Reader::describe_value() {
  const auto next = peek();
  if (!next) return std::unexpected(error("EOF while parsing a value"));
  switch (*next) {
    case 'n':
    case 't':
    case 'f': {
      const std::string_view word = *next == 'n' ? "null" : *next == 't' ? "true" : "false";
      if (auto read = literal(word); !read) return std::unexpected(std::move(read.error()));
      return *next == 'n' ? std::string("null") : fmt::format("boolean `{}`", word);
    }
    case '"': {
      bump();
      auto text = string_body();
      if (!text) return text;
      return "string " + debug::quoted(*text);
    }
    case '[': bump(); return std::string("sequence");
    case '{': bump(); return std::string("map");
    default: break;
  }
  // Bytes that cannot start a JSON value are reported as a syntax error instead of a type
  // mismatch.
  if (*next != '-' && !is_digit(*next)) return std::unexpected(error_at_next("expected value"));
  auto number = number_text();
  if (!number) return number;
  return describe_number(*number);
}

ReadResult<bool> Reader::read_bool(std::string_view expected) {
  const auto next = peek();
  if (next == 't' || next == 'f') {
    const bool value = *next == 't';
    if (auto read = literal(value ? "true" : "false"); !read) return std::unexpected(std::move(read.error()));
    return value;
  }
  return std::unexpected(invalid_type(expected));
}

ReadResult<std::uint64_t> Reader::read_u64(std::string_view expected) {
  const auto next = peek();
  if (!next || !is_digit(*next)) return std::unexpected(invalid_type(expected));
  const std::size_t start = pos_;
  auto number = number_text();
  if (!number) return std::unexpected(std::move(number.error()));
  if (number->find_first_of(".eE") != std::string::npos) {
    // Goes back to the start of the number because invalid_type reads the value again to describe
    // it.
    pos_ = start;
    return std::unexpected(invalid_type(expected));
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(number->data(), number->data() + number->size(), value);
  // The text is known to be plain digits here, so a failed conversion means a value above 2^64-1.
  if (ec != std::errc() || end != number->data() + number->size())
    return std::unexpected(error(fmt::format("invalid value: integer `{}`, expected {}", *number, expected)));
  return value;
}

ReadError Reader::invalid_type(std::string_view expected) {
  auto found = describe_value();
  // A malformed value, or the end of the text, takes precedence over the type mismatch.
  if (!found) return std::move(found.error());
  return error(fmt::format("invalid type: {}, expected {}", *found, expected));
}

ReadResult<void> Reader::skip_value() {
  const auto next = peek();
  if (!next) return std::unexpected(error("EOF while parsing a value"));
  switch (*next) {
    // The expected names stay empty because the opening bracket has just been seen, so a type
    // mismatch cannot arise. Members and elements recurse through the same function.
    case '{': return read_object("", [this](std::string) { return skip_value(); });
    case '[': return read_array("", [this] { return skip_value(); });
    case '"': {
      bump();
      // Decoded even though the result is dropped, so that bad escapes and invalid UTF-8 are
      // refused in skipped values too.
      auto text = string_body();
      if (!text) return std::unexpected(std::move(text.error()));
      return {};
    }
    case 'n': return literal("null");
    case 't': return literal("true");
    case 'f': return literal("false");
    default: break;
  }
  if (*next != '-' && !is_digit(*next)) return std::unexpected(error_at_next("expected value"));
  auto number = number_text();
  if (!number) return std::unexpected(std::move(number.error()));
  return {};
}

}  // namespace korvane_repo::json
