/*
 * Inserts the program name as the first argument, runs the command line on string streams, and
 * returns the exit code with both captured texts.
 */
#include "support/cli_runner.hpp"

#include <sstream>

#include "cli/entry.hpp"

namespace korvane::testing {

CliRun run_korvane(std::vector<std::string> args, const std::string& input) {
  args.insert(args.begin(), "korvane");
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  cli::Console console{in, out, err};
  const int code = cli::cli_main_from(args, console);
  return {code, out.str(), err.str()};
}

}  // namespace korvane::testing
