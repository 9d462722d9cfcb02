// Rendering of the parser's own texts: help pages, usage lines and error reports.
// Internal to the parser.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "cli/parser.hpp"

namespace korvane::cli::parser::text {

// The chain of commands from the root to the one in question.
using Chain = std::span<const CommandDef* const>;

// The `help` command that the parser adds beside every list of subcommands.
const CommandDef& help_command();

std::string help(Chain chain, std::string_view program);
std::string error(Chain chain, std::string_view program, std::string_view message);

// How an argument is named in help pages and messages: "<PATH>", "--n <N>", "-b".
std::string display(const ArgDef& arg);

std::string unexpected_argument(std::string_view argument);
std::string unrecognized_subcommand(std::string_view name);
std::string missing_required(std::span<const std::string> displays);
std::string value_required(const ArgDef& arg);
std::string unexpected_value(std::string_view value, std::string_view arg_display);
std::string repeated(const ArgDef& arg);
std::string invalid_value(std::string_view value, const ArgDef& arg, std::string_view reason);

inline constexpr std::string_view kHelpFlagDisplay = "--help";
inline constexpr std::string_view kIntegerEmpty = "cannot parse integer from empty string";
inline constexpr std::string_view kIntegerInvalid = "invalid digit found in string";
inline constexpr std::string_view kIntegerTooLarge = "number too large to fit in target type";

}  // namespace korvane::cli::parser::text
