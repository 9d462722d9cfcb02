// Conversion of a directory of layer XML Schema files to RELAX NG Compact.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <optional>

#include "xml/error.hpp"
#include "xml/rnc/model.hpp"

namespace korvane_xml::rnc::convert {

// Reads every "*.xsd" file directly in `schema_dir`, in path order, and builds
// one layer per file that has a target namespace bound to a prefix in its text
// and not listed in `excluded_namespaces`. Fails with Io when the directory or
// a file cannot be read, and with XmlParse when a file is not well-formed (even
// one that would be left out); no partial schema is returned.
error::Result<model::RncSchema> xsd_to_rnc(const std::filesystem::path& schema_dir,
                                           std::span<const std::string> excluded_namespaces);

// The prefix that an "xmlns:" declaration in the raw `text` binds to
// `namespace_uri`, searched textually; the first match wins.
std::optional<std::string> find_prefix(std::string_view text, std::string_view namespace_uri);

}  // namespace korvane_xml::rnc::convert
