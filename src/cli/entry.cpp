/*
 * Runs one command line on a Console and turns its result into an exit status. Standard output is
 * flushed and tested before parsing and again after the output is written, so lost output ends in
 * an error message and status 1.
 */
#include "cli/entry.hpp"

#include "cli/grammar.hpp"

namespace korvane::cli {

namespace {

constexpr std::string_view kStdoutFailed = "failed to write to standard output";

// Flushes standard output; false when anything written to it so far was lost.
bool flushed(std::ostream& out) {
  // A stream's failure state persists until cleared, so this also catches earlier failed writes.
  out.flush();
  return !out.fail();
}

int report(Console& console, const Error& error) {
  console.err << "error: " << error.display() << '\n' << std::flush;
  return 1;
}

}  // namespace

int cli_main_from(std::span<const std::string> arguments, Console& console) {
  return run_command_line(arguments, console).status;
}

Ending run_command_line(std::span<const std::string> arguments, Console& console) {
  if (!flushed(console.out)) return {report(console, Error(std::string(kStdoutFailed)))};
  const auto cli = parse_cli(arguments);
  if (!cli) {
    std::ostream& stream = cli.error().to_stdout ? console.out : console.err;
    stream << cli.error().text << std::flush;
    if (cli.error().to_stdout && !flushed(console.out)) {
      return {report(console, Error(std::string(kStdoutFailed))), true};
    }
    return {cli.error().exit_code, true};
  }
  const Outcome outcome = run(*cli, console);
  // Flushed before the outcome is examined, so output precedes any error message; the command's
  // own error takes precedence over a failed write.
  const bool written = flushed(console.out);
  if (!outcome) return {report(console, outcome.error())};
  if (!written) return {report(console, Error(std::string(kStdoutFailed)))};
  return {static_cast<int>(*outcome)};
}

}  // namespace korvane::cli
