// Files built into the program at build time (cmake/embed_files.cmake).
#pragma once

#include <span>
#include <string_view>

namespace korvane::cli {

// One built-in file: its plain file name and its bytes.
struct EmbeddedFile {
  std::string_view name;
  std::string_view text;
};

}  // namespace korvane::cli
