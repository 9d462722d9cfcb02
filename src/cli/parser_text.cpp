/*
 * Builds the texts the parser prints from the command tree. A chain runs from the root to one
 * command: the last element is the command described, and those between it and the root only add
 * their names to the usage line. The help page and the error report share that usage line. The
 * message builders return a bare sentence without prefix or usage, which error() then wraps into a
 * full report.
 */
#include "cli/parser_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace korvane::cli::parser::text {

namespace {

constexpr std::string_view kHelpAbout = "Print this message or the help of the given subcommand(s)";
constexpr std::string_view kHelpFlagHelp = "Print help";
constexpr std::string_view kHelpFlagNames = "-h, --help";
constexpr std::string_view kHint = "For more information, try '--help'.";

struct Row {
  std::string left;
  std::string right;
};

// The brackets tell whether a value may be left out. For the value name PATH, a required argument
// gives "<PATH>", a list gives "[PATH]...", and an optional or defaulted one gives "[PATH]".
std::string positional_display(const ArgDef& arg) {
  switch (arg.occurrence) {
    case Occurrence::Required:
      return "<" + arg.value_name + ">";
    case Occurrence::List:
      return "[" + arg.value_name + "]...";
    default:
      return "[" + arg.value_name + "]";
  }
}

// "-f, --file", "    --drift", "-b": the names column of an option row.
std::string option_names(const ArgDef& arg) {
  std::string names;
  if (arg.short_name != 0) names = fmt::format("-{}", arg.short_name);
  // The four spaces take the place of "-f, ", so long names line up whether or not a short name
  // comes before them.
  if (!arg.long_name.empty()) names += (arg.short_name != 0 ? ", --" : "    --") + arg.long_name;
  if (arg.kind != ValueKind::Flag) names += " <" + arg.value_name + ">";
  return names;
}

// An empty section writes nothing, not even its title, so callers may pass every section
// unconditionally. The left column is as wide as its longest entry, counted in bytes: with "-b"
// and "-h, --help" the width is 10, and the help text starts after 2 + 10 + 2 characters.
void write_section(std::string& out, std::string_view title, const std::vector<Row>& rows) {
  if (rows.empty()) return;
  std::size_t width = 0;
  for (const Row& row : rows) width = std::max(width, row.left.size());
  out += fmt::format("\n{}:\n", title);
  for (const Row& row : rows) out += fmt::format("  {:<{}}  {}\n", row.left, width, row.right);
}

// The chain must hold at least the root, since its last element is read without a check. The loop
// starts at 1 because the program name already stands for the root.
std::string usage(Chain chain, std::string_view program) {
  std::string line(program);
  for (std::size_t i = 1; i < chain.size(); ++i) line += " " + chain[i]->name;
  const CommandDef& def = *chain.back();
  // A command with subcommands shows only the placeholder; its own arguments do not appear in the
  // usage line.
  if (!def.subcommands.empty()) return line + " <COMMAND>";
  // Required options are spelled out one by one below, so "[OPTIONS]" stands only for the others.
  // The built-in help flag is not in the argument list and does not bring it up by itself.
  const bool optional_options = std::ranges::any_of(
      def.args, [](const ArgDef& a) { return !a.positional() && a.occurrence != Occurrence::Required; });
  if (optional_options) line += " [OPTIONS]";
  for (const ArgDef& arg : def.args)
    if (!arg.positional() && arg.occurrence == Occurrence::Required) line += " " + display(arg);
  // Positionals come after the options and keep their declared order, which is the order a user
  // has to type them in.
  for (const ArgDef& arg : def.args)
    if (arg.positional()) line += " " + positional_display(arg);
  return line;
}

// A help text "Output format" with the default "xml" becomes "Output format [default: xml]".
std::string with_default(const ArgDef& arg) {
  if (arg.occurrence != Occurrence::Defaulted) return arg.help;
  return fmt::format("{} [default: {}]", arg.help, arg.default_value);
}

}  // namespace

// There is one static object, built on the first call, and its address serves as its identity:
// help() compares addresses to recognise this command. A copy would be treated as an ordinary
// command and get a help flag row.
const CommandDef& help_command() {
  static const CommandDef help{
      .name = "help",
      .about = std::string(kHelpAbout),
      .args = {{.id = "command",
                .value_name = "COMMAND",
                .occurrence = Occurrence::List,
                .help = "Print help for the subcommand(s)"}},
  };
  return help;
}

std::string help(Chain chain, std::string_view program) {
  const CommandDef& def = *chain.back();
  std::string out = fmt::format("{}\n\nUsage: {}\n", def.about, usage(chain, program));

  std::vector<Row> commands;
  for (const CommandDef& sub : def.subcommands) commands.push_back({sub.name, sub.about});
  // The row is added by hand because the help command is not part of the declared subcommands. A
  // command without subcommands gets no such row.
  if (!def.subcommands.empty()) commands.push_back({"help", std::string(kHelpAbout)});
  write_section(out, "Commands", commands);

  std::vector<Row> arguments;
  std::vector<Row> options;
  for (const ArgDef& arg : def.args) {
    if (arg.positional())
      arguments.push_back({positional_display(arg), with_default(arg)});
    else
      options.push_back({option_names(arg), with_default(arg)});
  }
  // The `help` command takes no help flag of its own.
  if (&def != &help_command()) options.push_back({std::string(kHelpFlagNames), std::string(kHelpFlagHelp)});
  write_section(out, "Arguments", arguments);
  write_section(out, "Options", options);
  return out;
}

std::string error(Chain chain, std::string_view program, std::string_view message) {
  return fmt::format("error: {}\n\nUsage: {}\n\n{}\n", message, usage(chain, program), kHint);
}

// Names an argument by one name only, the long one if it has one: "--file <FILE>" even when "-f"
// exists, and "-f <FILE>" when there is no long name. A flag gets no value part.
std::string display(const ArgDef& arg) {
  if (arg.positional()) return positional_display(arg);
  std::string name = arg.long_name.empty() ? fmt::format("-{}", arg.short_name) : "--" + arg.long_name;
  if (arg.kind != ValueKind::Flag) name += " <" + arg.value_name + ">";
  return name;
}

std::string unexpected_argument(std::string_view argument) {
  return fmt::format("unexpected argument '{}' found", argument);
}

std::string unrecognized_subcommand(std::string_view name) { return fmt::format("unrecognized subcommand '{}'", name); }

// Takes texts that are already rendered and puts each on its own line, indented by two spaces.
std::string missing_required(std::span<const std::string> displays) {
  std::string message = "the following required arguments were not provided:";
  for (const std::string& d : displays) message += "\n  " + d;
  return message;
}

std::string value_required(const ArgDef& arg) {
  return fmt::format("a value is required for '{}' but none was supplied", display(arg));
}

std::string unexpected_value(std::string_view value, std::string_view arg_display) {
  return fmt::format("unexpected value '{}' for '{}' found; no more were expected", value, arg_display);
}

std::string repeated(const ArgDef& arg) {
  return fmt::format("the argument '{}' cannot be used multiple times", display(arg));
}

std::string invalid_value(std::string_view value, const ArgDef& arg, std::string_view reason) {
  return fmt::format("invalid value '{}' for '{}': {}", value, display(arg), reason);
}

}  // namespace korvane::cli::parser::text
