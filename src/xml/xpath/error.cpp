/*
 * Raises an engine failure by throwing an XPathError with owned strings.
 */
#include "xml/xpath/error.hpp"

namespace korvane_xml::xpath {

void fail(std::string_view code, std::string message) { throw XPathError{std::string(code), std::move(message)}; }

}  // namespace korvane_xml::xpath
