// A small reader of XML text that finds the elements of a document and the byte
// positions of their attribute values, for edits that must leave every other
// byte of a file as it was. It skips comments, CDATA sections, processing
// instructions and the document type declaration, resolves namespace prefixes,
// and reads attributes in either quote style after any white space.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "spec/error.hpp"

namespace korvane_spec::scan {

// A half-open byte range of the scanned text.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;

  friend bool operator==(const Span&, const Span&) = default;
};

struct Attribute {
  std::string ns;  // namespace URI; empty for an unprefixed attribute
  std::string local;
  Span value;  // the bytes between the quotes, as written
};

struct Element {
  std::string ns;  // namespace URI; empty when in no namespace
  std::string local;
  std::optional<std::size_t> parent;  // index of the parent element; none for the document element
  std::vector<Attribute> attributes;

  // The value of the unprefixed attribute `name`, or none.
  std::optional<Span> attribute(std::string_view name) const;
  bool is(std::string_view ns_uri, std::string_view local_name) const { return ns == ns_uri && local == local_name; }
};

// The elements of `text` in document order, each before its children. Time
// and memory are linear in the text's length. Fails with Xml (the message
// naming the line) when the text is not well-formed as far as the scan can
// tell: an unclosed construct, a mismatched end tag, an undeclared prefix.
Result<std::vector<Element>> scan_elements(std::string_view text);

// An attribute value as an XML parser reports it: character references and
// the five predefined entities replaced, tabs and line ends turned into
// blanks. None when it holds another entity reference or a malformed one.
std::optional<std::string> decode_value(std::string_view raw);

}  // namespace korvane_spec::scan
