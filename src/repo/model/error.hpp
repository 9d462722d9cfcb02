// The error of the whole repository layer.
#pragma once

#include <expected>
#include <string>
#include <variant>

#include "xml/error.hpp"
#include "xml/expected.hpp"
#include "xml/hash.hpp"

namespace korvane_repo::error {

// The kind fixes which payload alternative is held; a new kind needs a factory here and a case in
// each switch that turns errors into text.
enum class ErrorKind { Xml, XmlParse, Storage, NotFound, InvalidObject, Ref, EmptyDocument };

// A kind with its matching payload. The factories are the way to build one from parts, and they
// keep the two in step, which display() and debug() rely on.
class [[nodiscard]] Error {
 public:
  static Error xml(korvane_xml::error::Error e) { return Error(ErrorKind::Xml, std::move(e)); }
  static Error xml_parse(std::string message) { return Error(ErrorKind::XmlParse, std::move(message)); }
  static Error storage(std::string message) { return Error(ErrorKind::Storage, std::move(message)); }
  static Error not_found(korvane_xml::hash::ContentHash hash) { return Error(ErrorKind::NotFound, hash); }
  static Error invalid_object(std::string message) { return Error(ErrorKind::InvalidObject, std::move(message)); }
  static Error ref(std::string message) { return Error(ErrorKind::Ref, std::move(message)); }
  // Carries no detail, so message() is empty and both pointer accessors give null.
  static Error empty_document() { return Error(ErrorKind::EmptyDocument, std::monostate{}); }

  ErrorKind kind() const { return kind_; }
  // Message payload of XmlParse, Storage, InvalidObject and Ref; empty otherwise.
  const std::string& message() const;
  // The wrapped toolkit error of Xml (also its source), else null.
  const korvane_xml::error::Error* xml_error() const { return std::get_if<korvane_xml::error::Error>(&payload_); }
  // The hash of NotFound, else null.
  const korvane_xml::hash::ContentHash* hash() const { return std::get_if<korvane_xml::hash::ContentHash>(&payload_); }

  std::string display() const;
  std::string debug() const;

  // Compares kind as well as payload: storage("x") and ref("x") differ though their messages are
  // equal.
  friend bool operator==(const Error&, const Error&) = default;

 private:
  using Payload = std::variant<std::monostate, std::string, korvane_xml::hash::ContentHash, korvane_xml::error::Error>;
  // Private so that no caller can pair a kind with the wrong payload, such as NotFound with a
  // string.
  Error(ErrorKind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  ErrorKind kind_;
  Payload payload_;
};

template <typename T>
using Result = korvane_xml::Expected<T, Error>;

}  // namespace korvane_repo::error
