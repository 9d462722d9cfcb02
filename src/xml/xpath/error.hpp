// Failures inside the engine: thrown while compiling or evaluating, caught at
// the public entry points and returned as values.
#pragma once

#include <string>
#include <string_view>

namespace korvane_xml::xpath {

struct XPathError {
  std::string code;  // "XPST0081", "FOAR0001"...
  std::string message;
  // "err:CODE: message", the text users see.
  std::string text() const { return "err:" + code + ": " + message; }
  friend bool operator==(const XPathError&, const XPathError&) = default;
};

[[noreturn]] void fail(std::string_view code, std::string message);

}  // namespace korvane_xml::xpath
