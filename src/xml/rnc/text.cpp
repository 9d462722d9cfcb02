/*
 * Splits text into words and upper-cases it through ICU. Splitting returns views into the caller's
 * text, which must outlive them, while upper-casing goes from UTF-8 to UTF-16 and back and returns
 * a new string.
 */
#include "xml/rnc/text.hpp"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include "xml/utf8.hpp"

namespace korvane_xml::rnc::text {

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  std::size_t pos = 0;
  bool in_word = false;
  while (pos < text.size()) {
    const std::size_t n = utf8::white_space_length(text.substr(pos));
    if (n > 0) {
      // Only the first white space after a word closes it, so "a  b" gives two words and no empty
      // one between them.
      if (in_word) words.push_back(text.substr(start, pos - start));
      in_word = false;
      pos += n;
      continue;
    }
    if (!in_word) start = pos;
    in_word = true;
    // Moves on by a whole sequence, so that white space is looked for only where a character
    // starts.
    pos += utf8::sequence_length(text.substr(pos));
  }
  if (in_word) words.push_back(text.substr(start));
  return words;
}

std::string to_upper(std::string_view text) {
  const std::string valid = utf8::decode_lossy(text);
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  // Each conversion runs twice, first without a buffer to get the length. That call reports a
  // buffer overflow as its status, and ICU functions do nothing when entered with a failure, so
  // status is reset before the real call.
  u_strFromUTF8(nullptr, 0, &length, valid.data(), static_cast<int32_t>(valid.size()), &status);
  std::u16string wide(static_cast<std::size_t>(length), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8(wide.data(), length, nullptr, valid.data(), static_cast<int32_t>(valid.size()), &status);
  if (U_FAILURE(status)) return valid;

  // Upper-casing can lengthen the text (one "ß" becomes "SS"); the first call measures.
  status = U_ZERO_ERROR;
  const int32_t upper_length = u_strToUpper(nullptr, 0, wide.data(), length, "", &status);
  std::u16string upper(static_cast<std::size_t>(upper_length), u'\0');
  status = U_ZERO_ERROR;
  u_strToUpper(upper.data(), upper_length, wide.data(), length, "", &status);
  // A buffer of exactly the measured length leaves no room for a terminator, which ICU reports as
  // a warning that U_FAILURE does not count.
  if (U_FAILURE(status)) return valid;

  status = U_ZERO_ERROR;
  int32_t out_length = 0;
  u_strToUTF8(nullptr, 0, &out_length, upper.data(), upper_length, &status);
  std::string out(static_cast<std::size_t>(out_length), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), out_length, nullptr, upper.data(), upper_length, &status);
  if (U_FAILURE(status)) return valid;
  return out;
}

}  // namespace korvane_xml::rnc::text
