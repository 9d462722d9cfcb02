/*
 * Turns an Error into text, in a readable form and a debug form that names the kind. Both switch
 * on the kind and then read the payload that the factories stored with it, so the pointers from
 * xml_error() and hash() are dereferenced unchecked.
 */
#include "repo/model/error.hpp"

#include "repo/model/debug.hpp"

namespace korvane_repo::error {

namespace {

std::string_view kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Xml: return "Xml";
    case ErrorKind::XmlParse: return "XmlParse";
    case ErrorKind::Storage: return "Storage";
    case ErrorKind::NotFound: return "NotFound";
    case ErrorKind::InvalidObject: return "InvalidObject";
    case ErrorKind::Ref: return "Ref";
    case ErrorKind::EmptyDocument: return "EmptyDocument";
  }
  return "";
}

}  // namespace

const std::string& Error::message() const {
  // Static, so the returned reference stays valid when the payload holds no string.
  static const std::string empty;
  const auto* text = std::get_if<std::string>(&payload_);
  return text ? *text : empty;
}

std::string Error::display() const {
  switch (kind_) {
    case ErrorKind::Xml: return "XML error: " + xml_error()->display();
    case ErrorKind::XmlParse: return "XML parse error: " + message();
    case ErrorKind::Storage: return "storage error: " + message();
    case ErrorKind::NotFound: return "object not found: " + hash()->to_prefixed();
    case ErrorKind::InvalidObject: return "invalid object: " + message();
    case ErrorKind::Ref: return "ref error: " + message();
    case ErrorKind::EmptyDocument: return "empty document: no root element";
  }
  return "";
}

std::string Error::debug() const {
  const std::string name(kind_name(kind_));
  switch (kind_) {
    case ErrorKind::Xml: return name + "(" + xml_error()->debug() + ")";
    case ErrorKind::NotFound: return name + "(" + hash()->debug() + ")";
    case ErrorKind::EmptyDocument: return name;
    // The four kinds with a string payload end here; quoting keeps a line break in the message
    // visible, as in Ref("a\nb").
    default: return name + "(" + debug::quoted(message()) + ")";
  }
}

}  // namespace korvane_repo::error
