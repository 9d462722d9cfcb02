// Canonical XML 1.0 (inclusive) and Exclusive XML Canonicalization 1.0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// Whether canonical XML refuses a declared namespace URI: a non-empty URI that
// does not parse or has no scheme (a relative one).
bool refuses_namespace_uri(std::string_view uri);

// Canonical text of an already parsed document. In the exclusive modes the
// namespaces of `inclusive_prefixes` ("" or "#default" for the default
// namespace) are rendered as Canonical XML renders them. Fails with
// Canonicalization carrying the canonicaliser's first message; nothing is
// written to standard error.
error::Result<std::string> canonicalize_document(xmlDoc* doc, C14nMode mode,
                                                 const std::vector<std::string>& inclusive_prefixes = {});

}  // namespace korvane_xml::c14n
