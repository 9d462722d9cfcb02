/*
 * Lets a command stop with an error that names the path when no spec index file is found there.
 */
#include "cli/spec_path.hpp"

#include <fmt/format.h>

#include "spec/discovery.hpp"
#include "spec/path.hpp"

namespace korvane::cli {

Result<void> require_spec(const Path& path) {
  if (korvane_spec::discovery::has_index_file(path)) return {};
  return std::unexpected(Error(fmt::format("no spec files found at {}", korvane_spec::path::display(path))));
}

}  // namespace korvane::cli
