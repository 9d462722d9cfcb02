// Namespace URIs the engine knows by heart.
#pragma once

#include <string_view>

namespace korvane_xml::xpath::ns {

inline constexpr std::string_view kXml = "http://www.w3.org/XML/1998/namespace";
inline constexpr std::string_view kXs = "http://www.w3.org/2001/XMLSchema";
inline constexpr std::string_view kFn = "http://www.w3.org/2005/xpath-functions";
inline constexpr std::string_view kMath = "http://www.w3.org/2005/xpath-functions/math";
inline constexpr std::string_view kMap = "http://www.w3.org/2005/xpath-functions/map";
inline constexpr std::string_view kArray = "http://www.w3.org/2005/xpath-functions/array";
inline constexpr std::string_view kErr = "http://www.w3.org/2005/xqt-errors";
inline constexpr std::string_view kOutput = "http://www.w3.org/2010/xslt-xquery-serialization";
// Functions the engine keeps for itself (bound into the random number generator).
inline constexpr std::string_view kInternal = "urn:korvane:xpath:internal";
inline constexpr std::string_view kCodepoint = "http://www.w3.org/2005/xpath-functions/collation/codepoint";

}  // namespace korvane_xml::xpath::ns
