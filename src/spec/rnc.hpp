// RELAX NG Compact export of a project's layer schemas, with the
// `llm:describe` annotations of the schema files attached as descriptions.
#pragma once

#include <libxml/tree.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "spec/error.hpp"
#include "spec/path.hpp"
#include "xml/rnc/model.hpp"

namespace korvane_spec::rnc {

// The converted schema of `schema_dir`, with layer descriptions and pattern
// and element comments taken from the schema files. Fails with XmlProcessing
// when the conversion fails, Io when the directory or a file can't be read,
// Xml when a file doesn't parse.
Result<korvane_xml::rnc::model::RncSchema> export_rnc(const path::Path& schema_dir);

// export_rnc keeping only the layers whose prefix is listed; every namespace
// declaration stays.
Result<korvane_xml::rnc::model::RncSchema> export_rnc_filtered(const path::Path& schema_dir,
                                                                const std::vector<std::string>& prefixes);

// The first non-empty `llm:describe` text under `xs:annotation`/`xs:appinfo`
// children of `element`, trimmed and with inner white space runs collapsed.
std::optional<std::string> extract_llm_describe(xmlNode* element, std::string_view llm_namespace);

}  // namespace korvane_spec::rnc
