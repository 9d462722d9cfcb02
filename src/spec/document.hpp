// Reading and parsing spec and artifact files, and the warning line. Every
// error names the file it is about ("{file}: {message}").
#pragma once

#include <libxml/tree.h>

#include <string>
#include <string_view>

#include "spec/error.hpp"
#include "spec/path.hpp"
#include "xml/libxml.hpp"

namespace korvane_spec::document {

// The file's bytes. Fails with Io, also when it is no regular file (a FIFO
// or a device is never opened for reading, so it can't block).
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

// Writes "warning: {message}" and a line break to standard error.
void warn(std::string_view message);

}  // namespace korvane_spec::document
