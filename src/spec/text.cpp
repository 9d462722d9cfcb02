/*
 * Trims, collapses and splits UTF-8 text, leaving the question of what counts as white space to
 * korvane_xml::utf8.
 */
#include "spec/text.hpp"

#include "xml/utf8.hpp"

namespace korvane_spec::text {

std::string_view trim(std::string_view text) { return korvane_xml::utf8::trim_white_space(text); }

bool is_blank(std::string_view text) { return trim(text).empty(); }

std::string collapse_white_space(std::string_view text) {
  std::string_view rest = trim(text);
  std::string out;
  out.reserve(rest.size());
  bool in_space = false;
  while (!rest.empty()) {
    // Zero means that no white space starts here. Otherwise the whole character goes at once, as
    // U+00A0, for one, takes two bytes.
    if (const std::size_t n = korvane_xml::utf8::white_space_length(rest)) {
      if (!in_space) out += ' ';
      in_space = true;
      rest.remove_prefix(n);
    } else {
      out += rest.front();
      in_space = false;
      rest.remove_prefix(1);
    }
  }
  return out;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // Without a "\n" the rest is taken as it is: "a\r\nb\r" gives "a" and "b\r".
    if (end == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace korvane_spec::text
