// A small argument parser: a command tree declared as data, parsed into matches by
// argument id, with help pages, usage lines and usage errors rendered from the tree.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "xml/expected.hpp"

namespace korvane::cli::parser {

enum class ValueKind {
  Path,             // any non-empty text
  Text,             // any text, the empty text included
  UnsignedInteger,  // decimal digits, optionally after "+", fitting in 64 bits
  Flag,             // takes no value
};

enum class Occurrence {
  Required,    // given exactly once
  Optional,    // at most once
  Defaulted,   // at most once; the default stands in when absent
  Repeatable,  // an option given any number of times, one value each
  List,        // a positional taking every remaining positional value
};

struct ArgDef {
  std::string id;
  char short_name = 0;     // 0: none
  std::string long_name;   // empty: none; a positional has neither name
  std::string value_name;  // empty for a flag
  ValueKind kind = ValueKind::Text;
  Occurrence occurrence = Occurrence::Optional;
  std::string default_value;  // for Occurrence::Defaulted
  std::string help;

  bool positional() const { return short_name == 0 && long_name.empty(); }
};

struct CommandDef {
  std::string name;
  std::string about;
  std::vector<ArgDef> args;
  // When not empty, one of these must follow; the parser adds `help` beside them.
  std::vector<CommandDef> subcommands;
};

// What a successful parse found at one level of the tree.
struct Matches {
  // Values by argument id, in the order given; defaults filled in.
  std::map<std::string, std::vector<std::string>> values;
  // Every flag of the command by id: true when given.
  std::map<std::string, bool> flags;
  // The chosen subcommand and its matches (at most one element).
  std::string subcommand;
  std::vector<Matches> sub;
};

// The parser stopped before any command could run: print `text` to standard output
// (help that was asked for) or standard error, then end with `exit_code`.
struct Stop {
  std::string text;
  bool to_stdout = false;
  int exit_code = 2;
};

// Parses `args` (without the program path) against `root`; `program` names the
// program in usage lines.
korvane_xml::Expected<Matches, Stop> parse(const CommandDef& root, std::string_view program, std::span<const std::string> args);

// The value of an unsigned integer argument, or the reason the text is refused.
korvane_xml::Expected<std::uint64_t, std::string> parse_unsigned(std::string_view text);

// A usage error report for the command reached through `path`: the message, its
// usage line and a hint, as printed on standard error.
std::string usage_error(const CommandDef& root, std::string_view program, std::span<const std::string> path,
                        std::string_view message);

}  // namespace korvane::cli::parser
