// The combined document: the content of every file of a spec under one root
// element `cmb:spec` that declares the layer prefixes.
#pragma once

#include <libxml/tree.h>

#include <optional>
#include <string>
#include <vector>

#include "spec/error.hpp"
#include "spec/path.hpp"
#include "xml/libxml.hpp"

namespace korvane_spec::assembly {

struct CombinedDocument {
  korvane_xml::libxml::DocPtr doc;  // owns the root and all content
  xmlNode* root;
};

// Moves every child node of each file's document element, files in order,
// under the root. Bindings that moved nodes used from their file's document
// element are re-declared on them, unless the root declares the namespace.
// Fails with Io or Xml at the first file that can't be read or parsed.
Result<CombinedDocument> assemble_combined(const std::vector<path::Path>& files);

// The combined document's text, beginning with the root's start tag.
// Fails as assemble_combined; a serialiser failure gives the empty text.
Result<std::string> assemble_combined_string(const std::vector<path::Path>& files);

// An element and everything below it as UTF-8 XML text without declaration;
// none when the serialiser fails.
std::optional<std::string> serialize(xmlNode* element);

}  // namespace korvane_spec::assembly
