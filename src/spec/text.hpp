// Text helpers: Unicode white space and the line model of artifact files.
// Text is UTF-8; UTF-8 checks live in xml/utf8.hpp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvane_spec::text {

// `text` without Unicode White_Space characters at both ends.
std::string_view trim(std::string_view text);

// True when nothing but Unicode white space is in `text`.
bool is_blank(std::string_view text);

// Runs of white space inside the trimmed text replaced by one blank.
std::string collapse_white_space(std::string_view text);

// Lines split at "\n"; a "\r" right before it is dropped and a final line
// ending starts no further line. The views point into `text`.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace korvane_spec::text
