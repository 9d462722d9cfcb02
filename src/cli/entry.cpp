#include "cli/entry.hpp"

#include "cli/grammar.hpp"

namespace korvane::cli {

int cli_main_from(std::span<const std::string> arguments, Console& console) {
  const auto cli = parse_cli(arguments);
  if (!cli) {
    std::ostream& stream = cli.error().to_stdout ? console.out : console.err;
    stream << cli.error().text << std::flush;
    return cli.error().exit_code;
  }
  const Outcome outcome = run(*cli, console);
  console.out << std::flush;
  if (!outcome) {
    console.err << "error: " << outcome.error().display() << '\n' << std::flush;
    return 1;
  }
  return static_cast<int>(*outcome);
}

}  // namespace korvane::cli
