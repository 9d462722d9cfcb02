// UTF-8 text through ICU: conversion to and from UTF-16, and Unicode normalization.
#pragma once

#include <unicode/utypes.h>

#include <string>
#include <string_view>

#include "xml/xpath/error.hpp"

namespace korvane_xml::xpath {

// Invalid UTF-8 becomes U+FFFD.
std::u16string to_utf16(std::string_view s);
std::string from_utf16(const std::u16string& s);

// Runs an ICU transformation of UTF-16 text, growing the output once if it
// did not fit; FOER0000 when ICU fails.
template <typename Transform>
std::string through_icu(std::string_view s, Transform transform) {
  std::u16string in = to_utf16(s);
  std::u16string out(in.size() + 16, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = transform(in, out, status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(length) + 1, u'\0');
    status = U_ZERO_ERROR;
    length = transform(in, out, status);
  }
  if (U_FAILURE(status)) fail("FOER0000", std::string("text transformation failed: ") + u_errorName(status));
  out.resize(static_cast<std::size_t>(length));
  return from_utf16(out);
}

// Whether `form` names a normalization form this engine applies: NFC, NFD,
// NFKC or NFKD (exact, upper case).
bool known_normalization_form(std::string_view form);
// `s` in the normalization form `form` (one of the known forms).
std::string normalize(std::string_view s, std::string_view form);

}  // namespace korvane_xml::xpath
