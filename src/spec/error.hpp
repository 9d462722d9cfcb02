// The error of every fallible operation of the spec tooling.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "xml/error.hpp"
#include "xml/expected.hpp"

namespace korvane_spec {

enum class ErrorKind {
  Io,
  Xml,
  Discovery,
  Validation,
  Query,
  XmlProcessing,
};

// A value, never thrown. The display text is the case's prefix followed by the
// display of what it holds ("I/O error: ...", "XML processing error: ...").
class [[nodiscard]] Error {
 public:
  // An operating-system error; `message` is its display text.
  static Error io(std::error_code code, std::string message);
  static Error io(std::error_code code);
  static Error io_from_errno();
  // An error of the XML parser and tree; `message` is the parser's text.
  static Error xml(std::string message);
  static Error discovery(std::string message) { return {ErrorKind::Discovery, std::move(message)}; }
  static Error validation(std::string message) { return {ErrorKind::Validation, std::move(message)}; }
  static Error query(std::string message) { return {ErrorKind::Query, std::move(message)}; }
  // Wraps a toolkit error: an Io case stays Io, an XmlParse case becomes Xml,
  // anything else becomes XmlProcessing.
  static Error from_toolkit(korvane_xml::error::Error error);
  // Always XmlProcessing, whatever the toolkit error's case.
  static Error xml_processing(korvane_xml::error::Error error);

  // The same error about `subject` (a file): its message becomes "{subject}: {message}".
  Error about(std::string_view subject) &&;

  ErrorKind kind() const { return kind_; }
  // The payload's display text, without this error's prefix.
  const std::string& message() const { return message_; }
  // The cause: the OS error code of Io, empty otherwise.
  std::error_code code() const { return code_; }
  // The cause: the toolkit error of XmlProcessing.
  const std::optional<korvane_xml::error::Error>& toolkit() const { return toolkit_; }

  std::string display() const;
  // The case name with its payload in parentheses.
  std::string debug() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  Error(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  ErrorKind kind_;
  std::string message_;
  std::error_code code_;
  std::optional<korvane_xml::error::Error> toolkit_;
};

std::string_view kind_name(ErrorKind kind);

template <typename T>
using Result = korvane_xml::Expected<T, Error>;

}  // namespace korvane_spec
