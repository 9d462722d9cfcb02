// What the spec commands require of the PATH they are given.
#pragma once

#include "cli/command.hpp"
#include "cli/error.hpp"

namespace korvane::cli {

// Succeeds when an index file lies under `path`; otherwise the error
// "no spec files found at {path}", so that a mistyped PATH is no empty report.
Result<void> require_spec(const Path& path);

}  // namespace korvane::cli
