// Text helpers: UTF-8 checks, Unicode white space and the line model of
// artifact files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvane_spec::text {

bool is_valid_utf8(std::string_view bytes);

// Each maximal invalid subsequence replaced by one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// `text` (valid UTF-8) without Unicode White_Space characters at both ends.
std::string_view trim(std::string_view text);

// True when nothing but Unicode white space is in `text`.
bool is_blank(std::string_view text);

// Runs of white space inside the trimmed text replaced by one blank.
std::string collapse_white_space(std::string_view text);

// Lines split at "\n"; a "\r" right before it is dropped and a final line
// ending starts no further line. The views point into `text`.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace korvane_spec::text
