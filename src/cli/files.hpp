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

// The bytes of a regular file; anything else (a FIFO, a device, a directory) fails
// with std::errc::invalid_argument without being read, so that it cannot block.
korvane_xml::Expected<std::string, std::error_code> read_regular(const std::filesystem::path& path);

// The text of a regular file when it can be read and is valid UTF-8; none otherwise.
std::optional<std::string> read_utf8(const std::filesystem::path& path);

// Creates or replaces the file with `text`. Fails with the operating system's error.
korvane_xml::Expected<void, std::error_code> write(const std::filesystem::path& path, std::string_view text);

// Replaces the file with `text` without ever leaving it partly written: the text goes
// to a new file in the same directory, which is then renamed over it (a symbolic link
// is followed to the file it names; an existing file keeps its permission bits).
// On failure the old file is untouched and the temporary file removed.
korvane_xml::Expected<void, std::error_code> replace(const std::filesystem::path& path, std::string_view text);

// Removes the temporary files that `replace` of `path` left behind when its process
// was killed: regular files of its naming beside the file, made by a process that no
// longer runs. Failures are passed over.
void remove_leftovers(const std::filesystem::path& path);

}  // namespace korvane::cli::files
