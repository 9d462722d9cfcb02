// Parses an expression into a resolved tree: prefixes, functions and
// variables are bound here, so every static error surfaces at compile time.
#pragma once

#include <string_view>

#include "xml/xpath/ast.hpp"
#include "xml/xpath/static_context.hpp"

namespace korvane_xml::xpath {

struct Parsed {
  ExprPtr root;
  int frame_size = 0;  // slots of the top-level frame; external variables first
};

// Throws XPathError (XPST0003, XPST0081, XPST0017, XPST0008, XPST0051...).
Parsed parse(std::string_view text, const StaticContext& sc);
// A sequence type standing alone ("xs:string?", "function(item()) as item()*").
SequenceType parse_sequence_type(std::string_view text, const StaticContext& sc);

}  // namespace korvane_xml::xpath
