// The libxml2 tree of a stored element, built straight from its objects.
#pragma once

#include <optional>

#include "repo/error.hpp"
#include "repo/export.hpp"
#include "xml/libxml.hpp"

namespace korvane_repo::query {

// The document that parsing build_xml_from_lookup's text of `top` gives,
// built without the text. Fails as build_xml_from_lookup. Empty when the
// parse of that text could come out otherwise than the objects say (names,
// characters or sizes the parser refuses, rewrites or bounds); the caller
// then parses the text.
error::Result<std::optional<korvane_xml::libxml::DocPtr>> build_tree(const export_::ObjectLookup& lookup,
                                                                    const export_::ContentHash& top);

}  // namespace korvane_repo::query
