// Running an outside program: fixed argument vector, no shell, output captured.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "xml/expected.hpp"

namespace korvane_xml::process {

struct ProcessOutput {
  std::string stdout_bytes;
  std::string stderr_bytes;
  // Exactly one of these is set: the exit code, or the signal that ended it.
  std::optional<int> exit_code;
  std::optional<int> signal;

  bool success() const { return exit_code == 0; }
};

// Runs `program` (a path, not looked up) with `args` after argv[0], inheriting the
// environment and current directory, standard input empty. Waits for it to end and
// returns both output streams in full. Fails with the system error of a start that
// failed (or of a broken pipe or wait).
korvane_xml::Expected<ProcessOutput, std::error_code> run(const std::string& program, std::span<const std::string> args);

// The first executable regular file named `name` in the directories of PATH, as
// that directory joined with the name; nothing when there is none or PATH is unset.
// An empty PATH entry stands for the current directory.
std::optional<std::string> find_in_path(std::string_view name);

}  // namespace korvane_xml::process
