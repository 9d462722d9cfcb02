// Whole-file reads and writes for the commands that plant or produce files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "xml/expected.hpp"

namespace korvane::cli::files {

// The file's bytes. Fails with the operating system's error.
korvane_xml::Expected<std::string, std::error_code> read(const std::filesystem::path& path);

// The file's text when it can be read and is valid UTF-8; none otherwise.
std::optional<std::string> read_utf8(const std::filesystem::path& path);

// Creates or replaces the file with `text`. Fails with the operating system's error.
korvane_xml::Expected<void, std::error_code> write(const std::filesystem::path& path, std::string_view text);

}  // namespace korvane::cli::files
