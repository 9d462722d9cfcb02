/*
 * Parses arguments against a tree of command definitions, with one LevelParser per command on the
 * path. run goes through the arguments once: options and positionals are stored in matches_ by
 * argument id, and a subcommand name hands the rest to a new LevelParser whose result is nested in
 * this one. Failures and help requests take the same way out, as a Stop with text and exit status
 * that ends the parse. The chain of commands from the root gives help and error texts their
 * context.
 */
#include "cli/parser.hpp"

#include <algorithm>
#include <charconv>
#include <set>

#include "cli/parser_text.hpp"

namespace korvane::cli::parser {

namespace {

using ChainVector = std::vector<const CommandDef*>;

const ArgDef* find_long(const CommandDef& def, std::string_view name) {
  for (const ArgDef& arg : def.args)
    if (!arg.long_name.empty() && arg.long_name == name) return &arg;
  return nullptr;
}

const ArgDef* find_short(const CommandDef& def, char name) {
  for (const ArgDef& arg : def.args)
    if (arg.short_name == name) return &arg;
  return nullptr;
}

const CommandDef* find_subcommand(const CommandDef& def, std::string_view name) {
  for (const CommandDef& sub : def.subcommands)
    if (sub.name == name) return &sub;
  return nullptr;
}

// Parses the arguments that follow one command of the tree. After a first
// "--" no argument is an option, here and in any subcommand.
class LevelParser {
 public:
  // def_ is initialised from chain_, not from the moved-from parameter, so chain_ must be declared
  // before it and must not be empty. Flags start as false, so that their ids are present even when
  // they are not given.
  LevelParser(std::string_view program, ChainVector chain, std::span<const std::string> args,
              bool options_ended = false)
      : program_(program), chain_(std::move(chain)), def_(*chain_.back()), args_(args), options_ended_(options_ended) {
    for (const ArgDef& arg : def_.args) {
      if (arg.kind == ValueKind::Flag) matches_.flags[arg.id] = false;
      if (arg.positional()) positionals_.push_back(&arg);
    }
  }

  korvane_xml::Expected<Matches, Stop> run() {
    // The helpers may advance pos_ past an option's value, so each turn begins at an argument not
    // yet used. The first "--" is dropped, and a lone "-" counts as a plain argument.
    for (pos_ = 0; pos_ < args_.size(); ++pos_) {
      const std::string& arg = args_[pos_];
      std::optional<Stop> stop;
      if (!options_ended_ && arg == "--") {
        options_ended_ = true;
      } else if (!options_ended_ && arg.starts_with("--")) {
        stop = long_option(arg);
      } else if (!options_ended_ && arg.size() > 1 && arg[0] == '-') {
        stop = short_options(arg);
      } else if (!def_.subcommands.empty()) {
        // Ends this level at once: the remaining arguments belong to the subcommand, and the
        // checks and defaults after the loop run only for the last command reached.
        return subcommand(arg);
      } else {
        stop = positional(arg);
      }
      if (stop) return std::unexpected(std::move(*stop));
    }
    if (!def_.subcommands.empty()) return std::unexpected(help(false));
    if (auto stop = check_required()) return std::unexpected(std::move(*stop));
    for (const ArgDef& arg : def_.args)
      if (arg.occurrence == Occurrence::Defaulted && !matches_.values.contains(arg.id))
        matches_.values[arg.id].push_back(arg.default_value);
    return std::move(matches_);
  }

 private:
  Stop help(bool requested) const { return {text::help(chain_, program_), requested, requested ? 0 : 2}; }
  Stop error(std::string_view message) const { return error_in(chain_, message); }
  Stop error_in(text::Chain chain, std::string_view message) const {
    return {text::error(chain, program_, message), false, 2};
  }

  // The value of an option: glued to it, or the next argument.
  std::optional<std::string> next_value(const std::optional<std::string>& glued) {
    // A glued empty value, as in "--rev=", counts as given. Otherwise the next argument is taken
    // as it stands, even if it begins with a dash.
    if (glued) return glued;
    if (pos_ + 1 < args_.size()) return args_[++pos_];
    return std::nullopt;
  }

  std::optional<Stop> long_option(const std::string& arg) {
    // Splits at the first "=": "--file=a=b" has it at 6, giving the name "file" and the value
    // "a=b".
    const std::size_t eq = arg.find('=');
    const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    std::optional<std::string> glued;
    if (eq != std::string::npos) glued = arg.substr(eq + 1);
    if (name == "help") {
      if (glued) return error(text::unexpected_value(*glued, text::kHelpFlagDisplay));
      return help(true);
    }
    const ArgDef* def = find_long(def_, name);
    if (def == nullptr) return error(text::unexpected_argument(arg));
    if (def->kind == ValueKind::Flag) {
      if (glued) return error(text::unexpected_value(*glued, text::display(*def)));
      return set_flag(*def);
    }
    const auto value = next_value(glued);
    if (!value) return error(text::value_required(*def));
    return take_value(*def, *value);
  }

  // "-b", "-bh" (flags together), "-mTEXT", "-m=TEXT", "-m TEXT".
  std::optional<Stop> short_options(const std::string& arg) {
    for (std::size_t k = 1; k < arg.size(); ++k) {
      // "-bh" sets b, then reaches h and returns help. An option that takes a value uses up the
      // rest of the argument, so "-mbh" gives m the value "bh". Since h is tested first, a
      // definition with that short name would never be found.
      if (arg[k] == 'h') return help(true);
      const ArgDef* def = find_short(def_, arg[k]);
      if (def == nullptr) return error(text::unexpected_argument(std::string{'-', arg[k]}));
      const std::string rest = arg.substr(k + 1);
      if (def->kind == ValueKind::Flag) {
        if (rest.starts_with("=")) return error(text::unexpected_value(rest.substr(1), text::display(*def)));
        if (auto stop = set_flag(*def)) return stop;
        continue;
      }
      std::optional<std::string> glued;
      if (!rest.empty()) glued = rest.starts_with("=") ? rest.substr(1) : rest;
      const auto value = next_value(glued);
      if (!value) return error(text::value_required(*def));
      return take_value(*def, *value);
    }
    return std::nullopt;
  }

  std::optional<Stop> set_flag(const ArgDef& def) {
    bool& given = matches_.flags[def.id];
    if (given) return error(text::repeated(def));
    given = true;
    return std::nullopt;
  }

  std::optional<Stop> positional(const std::string& arg) {
    if (next_positional_ >= positionals_.size()) return error(text::unexpected_argument(arg));
    const ArgDef& def = *positionals_[next_positional_];
    // A List positional stays current and takes every later plain argument.
    if (def.occurrence != Occurrence::List) ++next_positional_;
    return take_value(def, arg);
  }

  // Checks a value before storing it: a second one is refused unless the argument is Repeatable or
  // List, a Path must not be empty, and an unsigned integer must parse. The number is stored as
  // the text given.
  std::optional<Stop> take_value(const ArgDef& def, const std::string& value) {
    auto& values = matches_.values[def.id];
    if (!values.empty() && def.occurrence != Occurrence::Repeatable && def.occurrence != Occurrence::List)
      return error(text::repeated(def));
    if (def.kind == ValueKind::Path && value.empty()) return error(text::value_required(def));
    if (def.kind == ValueKind::UnsignedInteger) {
      if (auto n = parse_unsigned(value); !n) return error(text::invalid_value(value, def, n.error()));
    }
    values.push_back(value);
    return std::nullopt;
  }

  korvane_xml::Expected<Matches, Stop> subcommand(const std::string& name) {
    const auto rest = args_.subspan(pos_ + 1);
    if (name == "help") return help_for(rest);
    const CommandDef* sub = find_subcommand(def_, name);
    if (sub == nullptr) return std::unexpected(error(text::unrecognized_subcommand(name)));
    ChainVector chain = chain_;
    chain.push_back(sub);
    // options_ended_ is handed down so that a "--" before the subcommand also holds after it. The
    // nested parser works on a view of the same arguments, and its Stop is returned unchanged.
    auto sub_matches = LevelParser(program_, std::move(chain), rest, options_ended_).run();
    if (!sub_matches) return sub_matches;
    matches_.subcommand = name;
    matches_.sub.push_back(std::move(*sub_matches));
    return std::move(matches_);
  }

  // `help NAME...`: the page of the command that the names lead to.
  korvane_xml::Expected<Matches, Stop> help_for(std::span<const std::string> names) const {
    ChainVector target = chain_;
    for (const std::string& name : names) {
      // `help` counts as a command only where there are subcommands: `help remote help` leads to
      // its own page, while `help validate help` is an unrecognised subcommand.
      const CommandDef* sub = name == "help" && !target.back()->subcommands.empty()
                                  ? &text::help_command()
                                  : find_subcommand(*target.back(), name);
      if (sub == nullptr) {
        ChainVector help_chain = chain_;
        help_chain.push_back(&text::help_command());
        return std::unexpected(error_in(help_chain, text::unrecognized_subcommand(name)));
      }
      target.push_back(sub);
    }
    return std::unexpected(Stop{text::help(target, program_), true, 0});
  }

  std::optional<Stop> check_required() const {
    // Collects the missing arguments first, so that one error names them all.
    std::vector<std::string> missing;
    for (const ArgDef& arg : def_.args)
      if (arg.occurrence == Occurrence::Required && !matches_.values.contains(arg.id))
        missing.push_back(text::display(arg));
    if (missing.empty()) return std::nullopt;
    return error(text::missing_required(missing));
  }

  std::string_view program_;
  ChainVector chain_;
  const CommandDef& def_;
  std::span<const std::string> args_;
  bool options_ended_;
  std::size_t pos_ = 0;
  std::vector<const ArgDef*> positionals_;
  std::size_t next_positional_ = 0;
  Matches matches_;
};

// The commands from the root along `path`, as far as its names lead.
ChainVector resolve(const CommandDef& root, std::span<const std::string> path) {
  // The root is there from the start, so even an unknown first name leaves a command for the error
  // text to refer to.
  ChainVector chain{&root};
  for (const std::string& name : path) {
    const CommandDef* sub = find_subcommand(*chain.back(), name);
    if (sub == nullptr) break;
    chain.push_back(sub);
  }
  return chain;
}

}  // namespace

korvane_xml::Expected<Matches, Stop> parse(const CommandDef& root, std::string_view program,
                                   std::span<const std::string> args) {
  return LevelParser(program, {&root}, args).run();
}

korvane_xml::Expected<std::uint64_t, std::string> parse_unsigned(std::string_view value) {
  // from_chars takes no plus sign, so one is removed: "+7" gives 7, and "+" alone counts as empty.
  std::string_view digits = value.starts_with('+') ? value.substr(1) : value;
  if (digits.empty()) return std::unexpected(std::string(text::kIntegerEmpty));
  if (!std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
    return std::unexpected(std::string(text::kIntegerInvalid));
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // With digits only, what can still fail is the range: 18446744073709551615 is the largest value
  // accepted.
  if (ec != std::errc{} || end != digits.data() + digits.size())
    return std::unexpected(std::string(text::kIntegerTooLarge));
  return n;
}

std::string usage_error(const CommandDef& root, std::string_view program, std::span<const std::string> path,
                        std::string_view message) {
  return text::error(resolve(root, path), program, message);
}

}  // namespace korvane::cli::parser
