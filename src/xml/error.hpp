// The error of every fallible operation of the XML toolkit.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "xml/expected.hpp"
#include "xml/xpath/error.hpp"

namespace korvane_xml::error {

// "No such file or directory (os error 2)": the display of an OS error code.
std::string io_message(std::error_code code);

enum class ErrorKind {
  XmlParse,
  XmlSerialize,
  Canonicalization,
  InvalidHashFormat,
  Query,
  Xslt,
  Io,
};

// A value, never thrown: a case and its payload text. The display text is the
// case's fixed prefix followed by the payload.
class [[nodiscard]] Error {
 public:
  static Error xml_parse(std::string message) { return {ErrorKind::XmlParse, std::move(message)}; }
  static Error xml_serialize(std::string message) { return {ErrorKind::XmlSerialize, std::move(message)}; }
  static Error canonicalization(std::string message) { return {ErrorKind::Canonicalization, std::move(message)}; }
  static Error invalid_hash_format(std::string message) { return {ErrorKind::InvalidHashFormat, std::move(message)}; }
  static Error query(std::string message) { return {ErrorKind::Query, std::move(message)}; }
  // A failure of the XPath engine: `message` is the text shown, `cause` the
  // engine's error with its code, for callers that decide by the code.
  static Error query(std::string message, xpath::XPathError cause) {
    Error e{ErrorKind::Query, std::move(message)};
    e.xpath_ = std::move(cause);
    return e;
  }
  static Error xslt(std::string message) { return {ErrorKind::Xslt, std::move(message)}; }
  // An operating-system error; `message` is its display text (see io_message).
  static Error io(std::error_code code, std::string message) {
    Error e{ErrorKind::Io, std::move(message)};
    e.code_ = code;
    return e;
  }
  static Error io(std::error_code code) { return io(code, io_message(code)); }
  // Current errno as an I/O error.
  static Error io_from_errno();

  ErrorKind kind() const { return kind_; }
  // The payload: the message without its prefix.
  const std::string& message() const { return message_; }
  // The source: set for Io only.
  std::error_code code() const { return code_; }
  // The XPath engine's error behind a Query error; none otherwise.
  const std::optional<xpath::XPathError>& xpath_error() const { return xpath_; }

  std::string display() const;
  std::string debug() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  Error(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  ErrorKind kind_;
  std::string message_;
  std::error_code code_;
  std::optional<xpath::XPathError> xpath_;
};

std::string_view kind_name(ErrorKind kind);

template <typename T>
using Result = korvane_xml::Expected<T, Error>;

}  // namespace korvane_xml::error
