// Reading, parsing and rewriting spec files, and the warning line.
#pragma once

#include <libxml/tree.h>

#include <string>
#include <string_view>

#include "spec/error.hpp"
#include "spec/path.hpp"
#include "xml/libxml.hpp"

namespace korvane_spec::document {

// The file's bytes. Fails with Io.
Result<std::string> read_bytes(const path::Path& file);

// The file as UTF-8 text. Fails with Io, also when the bytes are not UTF-8.
Result<std::string> read_text(const path::Path& file);

// Parses XML text through the toolkit's safe parser. Fails with Xml.
Result<korvane_xml::libxml::DocPtr> parse_text(std::string_view text);

struct Loaded {
  korvane_xml::libxml::DocPtr doc;
  xmlNode* root;  // the document element, owned by `doc`
};

// read_text, parse_text and the document element. Fails with Io or Xml.
Result<Loaded> load(const path::Path& file);

// Replaces the file's content through a temporary file beside it that is
// renamed over it, so a crash leaves the old or the new content; the file's
// mode is kept. Fails with Io; the original is then untouched.
Result<void> replace_file(const path::Path& file, std::string_view content);

// Writes "warning: {message}" and a line break to standard error.
void warn(std::string_view message);

}  // namespace korvane_spec::document
