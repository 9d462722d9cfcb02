/*
 * Carries the engine's UTF-8 strings into ICU, which works on UTF-16 buffers, and applies Unicode
 * normalization. Text is widened by to_utf16, changed by an ICU call run through through_icu, and
 * narrowed again by from_utf16. Both conversions size their buffer for the longest possible
 * result, so one ICU call is enough.
 */
#include "xml/xpath/icu_text.hpp"

#include <unicode/unorm2.h>
#include <unicode/ustring.h>

namespace korvane_xml::xpath {

std::u16string to_utf16(std::string_view s) {
  // A UTF-8 byte yields at most one UTF-16 unit (four bytes make two), and one more unit leaves
  // room for the terminator.
  std::u16string out(s.size() + 1, u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, s.data(),
                       static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) fail("FOER0000", "text is not UTF-8");
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::string from_utf16(const std::u16string& s) {
  // A UTF-16 unit needs at most three bytes; a surrogate pair needs four for its two units.
  std::string out(s.size() * 3 + 1, '\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length, s.data(), static_cast<int32_t>(s.size()),
              &status);
  if (U_FAILURE(status)) fail("FOER0000", "text cannot be written as UTF-8");
  out.resize(static_cast<std::size_t>(length));
  return out;
}

namespace {

const UNormalizer2* normalizer(std::string_view form) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* n = nullptr;
  if (form == "NFC") n = unorm2_getNFCInstance(&status);
  else if (form == "NFD") n = unorm2_getNFDInstance(&status);
  else if (form == "NFKC") n = unorm2_getNFKCInstance(&status);
  else if (form == "NFKD") n = unorm2_getNFKDInstance(&status);
  // An unknown form leaves the status successful and `n` null, so both are tested. The instances
  // are ICU's shared ones and must not be closed.
  if (U_FAILURE(status) || !n) fail("FOCH0003", "normalization form " + std::string(form) + " is not available");
  return n;
}

}  // namespace

bool known_normalization_form(std::string_view form) {
  return form == "NFC" || form == "NFD" || form == "NFKC" || form == "NFKD";
}

std::string normalize(std::string_view s, std::string_view form) {
  const UNormalizer2* n = normalizer(form);
  return through_icu(s, [&](const std::u16string& in, std::u16string& out, UErrorCode& status) {
    return unorm2_normalize(n, in.data(), static_cast<int32_t>(in.size()), out.data(),
                            static_cast<int32_t>(out.size()), &status);
  });
}

}  // namespace korvane_xml::xpath
