// The `korvane` command line: its definition and the conversion of a parse into `Cli`.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "cli/command.hpp"
#include "cli/parser.hpp"
#include "xml/expected.hpp"

namespace korvane::cli {

// The root command with every command, action and argument, in help-page order.
parser::CommandDef build_definition();

// A parse that the record cannot take; arises only when definition and record disagree.
struct ConversionError {
  std::vector<std::string> path;  // the subcommands leading to the failing command
  std::string message;
};

// The record of a successful parse of `build_definition()`.
korvane_xml::Expected<Cli, ConversionError> to_cli(const parser::Matches& matches);

// Parses a whole argument vector (program path first). On failure, the stop says what
// to print where, and the exit status: help or a usage error.
korvane_xml::Expected<Cli, parser::Stop> parse_cli(std::span<const std::string> arguments);

}  // namespace korvane::cli
