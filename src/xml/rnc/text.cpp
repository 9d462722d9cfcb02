#include "xml/rnc/text.hpp"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <array>

namespace korvane_xml::rnc::text {

namespace {

struct Unit {
  std::size_t length;  // bytes taken: the whole character or the maximal invalid subpart
  bool valid;
};

struct Range {
  unsigned char low;
  unsigned char high;
};

// The next character at `pos`, following the well-formed UTF-8 byte ranges.
Unit next_unit(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return {1, true};
  constexpr Range tail{0x80, 0xBF};
  std::array<Range, 3> ranges{};
  std::size_t count = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    ranges = {tail};
    count = 1;
  } else if (lead == 0xE0) {
    ranges = {Range{0xA0, 0xBF}, tail};
    count = 2;
  } else if (lead == 0xED) {
    ranges = {Range{0x80, 0x9F}, tail};
    count = 2;
  } else if (lead >= 0xE1 && lead <= 0xEF) {
    ranges = {tail, tail};
    count = 2;
  } else if (lead == 0xF0) {
    ranges = {Range{0x90, 0xBF}, tail, tail};
    count = 3;
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    ranges = {tail, tail, tail};
    count = 3;
  } else if (lead == 0xF4) {
    ranges = {Range{0x80, 0x8F}, tail, tail};
    count = 3;
  } else {
    return {1, false};
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = pos + 1 + i;
    if (at >= text.size()) return {1 + i, false};
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < ranges[i].low || byte > ranges[i].high) return {1 + i, false};
  }
  return {1 + count, true};
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::size_t space_length(std::string_view text, std::size_t pos) {
  const std::string_view rest = text.substr(pos);
  if (rest.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(rest[0]);
  if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
  if (rest.size() >= 2 && b0 == 0xC2) {
    const auto b1 = static_cast<unsigned char>(rest[1]);
    return b1 == 0x85 || b1 == 0xA0 ? 2 : 0;  // NEL, NO-BREAK SPACE
  }
  if (rest.size() < 3) return 0;
  const auto b1 = static_cast<unsigned char>(rest[1]);
  const auto b2 = static_cast<unsigned char>(rest[2]);
  const bool space = (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80)                   // OGHAM SPACE MARK
                     || (b0 == 0xE2 && b1 == 0x80 && b2 >= 0x80 && b2 <= 0x8A)  // EN QUAD .. HAIR SPACE
                     || (b0 == 0xE2 && b1 == 0x80 && (b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF))
                     || (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F)   // MEDIUM MATHEMATICAL SPACE
                     || (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80);  // IDEOGRAPHIC SPACE
  return space ? 3 : 0;
}

std::string_view trim(std::string_view text) {
  while (const std::size_t n = space_length(text, 0)) text.remove_prefix(n);
  // A white-space character begins with a lead byte, so the last one to three
  // bytes can be matched on their own.
  while (!text.empty()) {
    std::size_t n = 0;
    for (std::size_t size = 1; size <= 3 && size <= text.size() && n == 0; ++size) {
      if (space_length(text.substr(text.size() - size), 0) == size) n = size;
    }
    if (n == 0) break;
    text.remove_suffix(n);
  }
  return text;
}

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  std::size_t pos = 0;
  bool in_word = false;
  while (pos < text.size()) {
    const std::size_t n = space_length(text, pos);
    if (n > 0) {
      if (in_word) words.push_back(text.substr(start, pos - start));
      in_word = false;
      pos += n;
      continue;
    }
    if (!in_word) start = pos;
    in_word = true;
    pos += next_unit(text, pos).length;
  }
  if (in_word) words.push_back(text.substr(start));
  return words;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Unit unit = next_unit(bytes, pos);
    if (!unit.valid) return false;
    pos += unit.length;
  }
  return true;
}

std::string decode_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Unit unit = next_unit(bytes, pos);
    if (unit.valid)
      out.append(bytes.substr(pos, unit.length));
    else
      out.append(kReplacement);
    pos += unit.length;
  }
  return out;
}

std::string to_upper(std::string_view text) {
  const std::string valid = decode_lossy(text);
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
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
