/*
 * Turns error values into text in two forms: display joins a readable prefix to the message, while
 * debug wraps the quoted message in the name of its kind. Both pick their fixed part with a switch
 * over ErrorKind, so a new kind needs a case in each switch.
 */
#include "xml/error.hpp"

#include <cerrno>

namespace korvane_xml::error {

namespace {

std::string_view prefix(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::XmlParse: return "XML parse error: ";
    case ErrorKind::XmlSerialize: return "XML serialization error: ";
    case ErrorKind::Canonicalization: return "C14N error: ";
    case ErrorKind::InvalidHashFormat: return "invalid hash format: ";
    case ErrorKind::Query: return "XPath query error: ";
    case ErrorKind::Xslt: return "XSLT error: ";
    case ErrorKind::Io: return "I/O error: ";
  }
  // Reached only for a value outside the listed kinds; the display is then the bare message.
  return "";
}

}  // namespace

std::string_view kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::XmlParse: return "XmlParse";
    case ErrorKind::XmlSerialize: return "XmlSerialize";
    case ErrorKind::Canonicalization: return "Canonicalization";
    case ErrorKind::InvalidHashFormat: return "InvalidHashFormat";
    case ErrorKind::Query: return "Query";
    case ErrorKind::Xslt: return "Xslt";
    case ErrorKind::Io: return "Io";
  }
  return "";
}

std::string io_message(std::error_code code) {
  // Only codes of these two categories get the number suffix; others show their message alone.
  if (code.category() == std::system_category() || code.category() == std::generic_category())
    return code.message() + " (os error " + std::to_string(code.value()) + ")";
  return code.message();
}

// errno is read before io builds the message, so calls made there cannot change the code.
Error Error::io_from_errno() { return io(std::error_code(errno, std::system_category())); }

std::string Error::display() const { return std::string(prefix(kind_)) + message_; }

std::string Error::debug() const {
  std::string out(kind_name(kind_));
  out += "(\"";
  for (char c : message_) {
    // Only quotes and backslashes are escaped: a"b under Query becomes Query("a\"b").
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += "\")";
  return out;
}

}  // namespace korvane_xml::error
