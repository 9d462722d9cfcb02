/*
 * Builds the error values of the spec tooling and renders them as text. The message is stored
 * without the prefix of its kind, which display adds on demand, so about can put a file name
 * before the message and the prefix still comes first. Errors made by xml_processing also keep the
 * toolkit error, and debug then shows that instead of the message.
 */
#include "spec/error.hpp"

#include <cerrno>

namespace korvane_spec {

namespace {

std::string_view prefix(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Io: return "I/O error: ";
    case ErrorKind::Xml: return "XML error: ";
    case ErrorKind::Discovery: return "discovery error: ";
    case ErrorKind::Validation: return "validation error: ";
    case ErrorKind::Query: return "query error: ";
    case ErrorKind::XmlProcessing: return "XML processing error: ";
  }
  // Reached only for a value outside the enumerators; without a default case, compilers can warn
  // when a new kind is not handled.
  return "";
}

// Escapes only quotes and backslashes, so a"b becomes "a\"b" and line breaks pass through
// unchanged.
std::string escaped_in_quotes(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

}  // namespace

std::string_view kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Io: return "Io";
    case ErrorKind::Xml: return "Xml";
    case ErrorKind::Discovery: return "Discovery";
    case ErrorKind::Validation: return "Validation";
    case ErrorKind::Query: return "Query";
    case ErrorKind::XmlProcessing: return "XmlProcessing";
  }
  return "";
}

Error Error::io(std::error_code code, std::string message) {
  Error e{ErrorKind::Io, std::move(message)};
  e.code_ = code;
  return e;
}

Error Error::io(std::error_code code) { return io(code, korvane_xml::error::io_message(code)); }

// errno values belong to the system category, which lets the code compare equal to the matching
// std::errc condition.
Error Error::io_from_errno() { return io(std::error_code(errno, std::system_category())); }

Error Error::xml(std::string message) { return {ErrorKind::Xml, std::move(message)}; }

Error Error::from_toolkit(korvane_xml::error::Error error) {
  using korvane_xml::error::ErrorKind;
  // Io keeps the code as well as the text; a parse error keeps only its text.
  if (error.kind() == ErrorKind::Io) return io(error.code(), error.message());
  if (error.kind() == ErrorKind::XmlParse) return xml(error.message());
  return xml_processing(std::move(error));
}

Error Error::xml_processing(korvane_xml::error::Error error) {
  // The display text has to be taken before the next line moves the toolkit error away.
  Error e{ErrorKind::XmlProcessing, error.display()};
  e.toolkit_ = std::move(error);
  return e;
}

// Works only on an rvalue, so a named error needs std::move. Kind and code stay as they are: an
// Xml error "bad tag" about a.xml displays as "XML error: a.xml: bad tag".
Error Error::about(std::string_view subject) && {
  message_ = std::string(subject) + ": " + message_;
  return std::move(*this);
}

std::string Error::display() const { return std::string(prefix(kind_)) + message_; }

std::string Error::debug() const {
  // A Query error "no match" gives Query("no match"). With a toolkit error its own debug text is
  // used, so a subject added by about does not appear.
  const std::string payload = toolkit_ ? toolkit_->debug() : escaped_in_quotes(message_);
  return std::string(kind_name(kind_)) + "(" + payload + ")";
}

}  // namespace korvane_spec
