/*
 * Checks, repairs and trims byte strings that may not be valid UTF-8. next_sequence judges one
 * sequence at a time, and the scanning loops advance by the length it reports, so decode_lossy and
 * first_bad_sequence agree on where each bad sequence begins. validation_error and
 * first_invalid_byte are two views of that first bad sequence. Trimming instead compares against a
 * fixed table of white-space encodings.
 */
#include "xml/utf8.hpp"

#include <array>
#include <cstddef>

namespace korvane_xml::utf8 {

namespace {

// One sequence at the start of `rest`: its length when valid, otherwise the
// length of its maximal invalid prefix (at least 1).
struct Sequence {
  std::size_t length;
  bool valid;
  bool truncated;  // invalid only because the bytes ended
};

// Needs a non-empty `rest`, since it reads the lead byte unchecked. The lead byte sets how many
// bytes follow and narrows the range of the second one; later bytes may be anything from 0x80 to
// 0xBF.
Sequence next_sequence(std::string_view rest) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(rest[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {1, true, false};

  std::size_t trailing = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trailing = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trailing = 2;
    if (lead == 0xE0) low = 0xA0;     // no overlong forms
    if (lead == 0xED) high = 0x9F;    // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trailing = 3;
    if (lead == 0xF0) low = 0x90;     // no overlong forms
    if (lead == 0xF4) high = 0x8F;    // nothing above U+10FFFF
  } else {
    // Continuation bytes, C0 and C1 (overlong forms) and F5 to FF cannot start a sequence.
    return {1, false, false};
  }

  for (std::size_t i = 1; i <= trailing; ++i) {
    // E2 82 at the end of the input gives length 2 and truncated, as one more byte could complete
    // it.
    if (i >= rest.size()) return {i, false, true};
    const unsigned char b = byte(i);
    const unsigned char lo = i == 1 ? low : 0x80;
    const unsigned char hi = i == 1 ? high : 0xBF;
    // The offending byte is not counted: E2 41 gives length 1, so the scan resumes at 41 and keeps
    // the "A".
    if (b < lo || b > hi) return {i, false, false};
  }
  return {trailing + 1, true, false};
}

// The UTF-8 forms of the White_Space characters above ASCII.
constexpr std::array<std::string_view, 19> kWideSpaces{
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
    "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

// Takes in vertical tab and form feed, which is_xml_space does not.
bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The byte length of the white-space character `text` ends with, or 0.
std::size_t trailing_space_length(std::string_view text) {
  if (text.empty()) return 0;
  if (is_ascii_space(text.back())) return 1;
  // Each entry begins with its lead byte, so a match at the end is a whole character and not the
  // tail of another.
  for (const std::string_view wide : kWideSpaces)
    if (text.ends_with(wide)) return wide.size();
  return 0;
}

}  // namespace

std::size_t sequence_length(std::string_view text) { return text.empty() ? 0 : next_sequence(text).length; }

std::size_t white_space_length(std::string_view text) {
  if (text.empty()) return 0;
  if (is_ascii_space(text.front())) return 1;
  for (const std::string_view wide : kWideSpaces)
    if (text.starts_with(wide)) return wide.size();
  return 0;
}

std::string_view trim_white_space(std::string_view text) {
  while (const std::size_t n = white_space_length(text)) text.remove_prefix(n);
  while (const std::size_t n = trailing_space_length(text)) text.remove_suffix(n);
  return text;
}

std::string decode_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // One replacement covers a whole bad sequence: 61 E2 82 62 becomes "a", one U+FFFD, "b".
    const Sequence seq = next_sequence(bytes.substr(pos));
    if (seq.valid)
      out.append(bytes.substr(pos, seq.length));
    else
      out.append("\xEF\xBF\xBD");
    // The length is at least 1 even for bad input, so the loop ends.
    pos += seq.length;
  }
  return out;
}

namespace {

struct BadSequence {
  std::size_t at;
  Sequence sequence;
};

std::optional<BadSequence> first_bad_sequence(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // ASCII bytes are skipped here without the cost of a call to next_sequence.
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const Sequence seq = next_sequence(bytes.substr(pos));
    if (!seq.valid) return BadSequence{pos, seq};
    pos += seq.length;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> validation_error(std::string_view bytes) {
  const auto bad = first_bad_sequence(bytes);
  if (!bad) return std::nullopt;
  if (bad->sequence.truncated) return "incomplete utf-8 byte sequence from index " + std::to_string(bad->at);
  return "invalid utf-8 sequence of " + std::to_string(bad->sequence.length) + " bytes from index " +
         std::to_string(bad->at);
}

std::optional<std::size_t> first_invalid_byte(std::string_view bytes) {
  const auto bad = first_bad_sequence(bytes);
  if (!bad) return std::nullopt;
  return bad->at;
}

}  // namespace korvane_xml::utf8
