// The entry of the `korvane` command line, shared by the executable and `cli_main`.
#pragma once

#include <span>
#include <string>

#include "cli/command.hpp"
#include "cli/console.hpp"
#include "cli/handlers.hpp"

namespace korvane::cli {

// Runs one command line (program path first) and returns the exit status for the
// process: 0 on success and requested help, 1 when the command failed (its error chain
// printed as "error: …" on `console.err`) or found errors or drift, 2 on usage errors.
// Every command fails (status 1) when what it wrote to `console.out` could not be
// written: the stream is flushed and checked before parsing and after the command.
int cli_main_from(std::span<const std::string> arguments, Console& console);

// How one command line ended: the exit status of cli_main_from, and whether the
// argument parser ended it (help asked for, usage error) before any command ran.
struct Ending {
  int status = 0;
  bool by_parser = false;
};
Ending run_command_line(std::span<const std::string> arguments, Console& console);

// Performs the parsed command: inline for the specification commands and query,
// otherwise through the command's handler, whose outcome comes back unchanged.
Outcome run(const Cli& cli, Console& console);

}  // namespace korvane::cli
