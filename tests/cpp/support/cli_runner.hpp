// Runs the `korvane` command line in-process and captures what it printed.
#pragma once

#include <string>
#include <vector>

namespace korvane::testing {

struct CliRun {
  int exit_code = 0;
  std::string out;
  std::string err;
};

// Runs `korvane ARGS…` (the program path "korvane" is put first), with `input` as
// standard input.
CliRun run_korvane(std::vector<std::string> args, const std::string& input = {});

}  // namespace korvane::testing
