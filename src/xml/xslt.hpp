// XSLT through the outside processor `saxon` found on PATH.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "xml/error.hpp"

namespace korvane_xml::xslt {

// (file name, stylesheet text). The name is a plain file name without a directory.
using Stylesheet = std::pair<std::string, std::string>;

// Writes `document` and the stylesheets into a fresh private temporary directory
// and runs `saxon -s:<input.xml> -xsl:<first stylesheet>`; the others sit beside
// the first so that it can import or include them. Returns the processor's
// standard output unchanged. Fails with Io when a file cannot be written, and with
// Xslt when the directory cannot be made, a name is not a plain file name, the
// list is empty, saxon is not on PATH, cannot be started, ends unsuccessfully
// (its standard error is the message) or prints bytes that are not UTF-8.
// The temporary directory is always removed. Blocks until the processor ends.
error::Result<std::string> transform(std::string_view document, std::span<const Stylesheet> stylesheets);

}  // namespace korvane_xml::xslt
