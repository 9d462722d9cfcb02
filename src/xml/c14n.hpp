// Canonical XML 1.0 (inclusive) and Exclusive XML Canonicalization 1.0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <libxml/tree.h>

#include "xml/error.hpp"
#include "xml/hash.hpp"
#include "xml/libxml.hpp"

namespace korvane_xml::c14n {

enum class C14nMode : std::uint8_t {
  Inclusive = 0,
  InclusiveWithComments = 1,
  Inclusive11 = 2,
  Inclusive11WithComments = 3,
  Exclusive = 4,
  ExclusiveWithComments = 5,
};

// Canonical text of a whole XML document. Fails with Canonicalization; a text
// that does not parse gives "XML parsing error: {parser message}".
error::Result<std::string> canonicalize(std::string_view xml, C14nMode mode);

// SHA-256 of canonicalize(xml, mode).
error::Result<hash::ContentHash> canonicalize_and_hash(std::string_view xml, C14nMode mode);

// Parses `xml` as canonicalize does, for callers that canonicalise one text in
// several modes. Fails with the same Canonicalization error.
error::Result<libxml::DocPtr> parse_for_canonicalization(std::string_view xml);

// Canonical text of an already parsed document.
error::Result<std::string> canonicalize_document(xmlDoc* doc, C14nMode mode);

}  // namespace korvane_xml::c14n
