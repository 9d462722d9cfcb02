/*
 * Checks the command-line grammar: help pages against golden files, usage errors, the record that
 * a valid command line parses into, and the agreement between the command definition and that
 * record. Help and usage checks run commands through run_korvane and compare exit status, standard
 * output and standard error, except where the program's own name matters. Record and definition
 * checks call parse_cli, build_definition, to_cli and usage_error directly. Argument lists for
 * run_korvane leave out the program name, while those for parse_cli must begin with it. The
 * parameterized suites are tables, so a new case there is one more row.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "cli/grammar.hpp"
#include "support/cli_runner.hpp"

namespace {
namespace KORVANE_TEST_FILE {

using korvane::cli::Cli;
using korvane::cli::Command;
using korvane::cli::RemoteAction;
using korvane::cli::ServeAction;
using korvane::testing::run_korvane;

namespace {

// Joins words with single spaces to label failures, so {"remote", "add"} reads "remote add". The
// separator is added once text holds something, which keeps it off the front; an empty list gives
// an empty label, as for the program's own help page.
std::string join(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

// Loads the expected help page of a command path. The words are appended to "korvane" with
// underscores: an empty path reads korvane.txt, and {"remote", "add"} reads
// korvane_remote_add.txt. A file that cannot be opened raises no error here but yields an empty
// string.
std::string read_golden(const std::vector<std::string>& path) {
  std::string name = "korvane";
  for (const auto& p : path) name += "_" + p;
  // Binary mode keeps the stored line endings as they are, which the byte for byte comparison
  // needs on platforms that translate them.
  std::ifstream in(std::string(KORVANE_SOURCE_DIR) + "/tests/cpp/golden/cli_help/" + name + ".txt", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Takes the first list by value and appends to that copy, so the caller's list stays as it was and
// can be used again for the next variant.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---- Help pages: byte for byte, on standard output with status 0 however asked for.

class HelpPage : public testing::TestWithParam<std::vector<std::string>> {};

// Asks for one page in each way it can be requested and expects the same bytes every time. For
// {"remote", "add"} the runs are "help remote add", "remote add --help" and "remote add -h".
TEST_P(HelpPage, MatchesGoldenWhetherAskedByFlagOrByHelpCommand) {
  const auto& path = GetParam();
  const std::string golden = read_golden(path);
  // An empty result means the golden file is absent or blank, so the test stops here rather than
  // comparing against nothing.
  ASSERT_FALSE(golden.empty());
  std::vector<std::vector<std::string>> askings = {concat({"help"}, path)};
  // The page of the help command itself is requested only as "help help"; the two flag forms are
  // not run for it.
  if (path != std::vector<std::string>{"help"}) {
    askings.push_back(concat(path, {"--help"}));
    askings.push_back(concat(path, {"-h"}));
  }
  // The expectations are non-fatal and labelled with the arguments, so one failing way of asking
  // does not hide the result of the others.
  for (const auto& args : askings) {
    const auto run = run_korvane(args);
    EXPECT_EQ(run.exit_code, 0) << join(args);
    EXPECT_EQ(run.out, golden) << join(args);
    EXPECT_EQ(run.err, "") << join(args);
  }
}

// The empty path at the start is the program's own page, and two-word paths are actions inside a
// group. Every row needs a golden file whose name matches its path, so a new command or action is
// covered only after both the row and the file exist.
INSTANTIATE_TEST_SUITE_P(EveryCommandAndAction, HelpPage,
                         testing::Values(std::vector<std::string>{}, std::vector<std::string>{"validate"},
                                         std::vector<std::string>{"artifact"}, std::vector<std::string>{"connectivity"},
                                         std::vector<std::string>{"schema"}, std::vector<std::string>{"query"},
                                         std::vector<std::string>{"doc"}, std::vector<std::string>{"adopt"},
                                         std::vector<std::string>{"init"}, std::vector<std::string>{"add"},
                                         std::vector<std::string>{"rm"}, std::vector<std::string>{"status"},
                                         std::vector<std::string>{"commit"}, std::vector<std::string>{"log"},
                                         std::vector<std::string>{"clone"}, std::vector<std::string>{"push"},
                                         std::vector<std::string>{"pull"}, std::vector<std::string>{"branch"},
                                         std::vector<std::string>{"checkout"}, std::vector<std::string>{"remote"},
                                         std::vector<std::string>{"remote", "add"},
                                         std::vector<std::string>{"remote", "remove"},
                                         std::vector<std::string>{"remote", "list"},
                                         std::vector<std::string>{"remote", "list-repos"},
                                         std::vector<std::string>{"revert"}, std::vector<std::string>{"diff"},
                                         std::vector<std::string>{"serve"}, std::vector<std::string>{"serve", "run"},
                                         std::vector<std::string>{"serve", "init"}, std::vector<std::string>{"help"}));

// The program, remote and serve cannot run without a further word. Given none, they print the same
// page that help would, but as an error: on standard error, with status 2 instead of 0.
TEST(HelpPage, NothingAfterACommandGroupShowsItsPageOnStandardErrorWithStatus2) {
  // The first element spells out its type because the loop deduces the list's element type from
  // it; the bare braces after it are then converted to that type.
  for (const std::vector<std::string>& path : {std::vector<std::string>{}, {"remote"}, {"serve"}}) {
    const auto run = run_korvane(path);
    EXPECT_EQ(run.exit_code, 2) << join(path);
    EXPECT_EQ(run.err, read_golden(path)) << join(path);
    EXPECT_EQ(run.out, "") << join(path);
  }
}

// Arguments are judged from left to right, while missing ones are noticed only at the end. So
// --help is reached before the absent BRANCH of checkout matters, and -h before the absent NAME
// and URL of remote add. In the last line --bogus comes first and ends parsing with status 2
// before --help is seen.
TEST(HelpPage, HelpFlagWinsOverMissingArgumentsButNotOverEarlierErrors) {
  EXPECT_EQ(run_korvane({"checkout", "-b", "--help"}).exit_code, 0);
  EXPECT_EQ(run_korvane({"remote", "add", "-h"}).out, read_golden({"remote", "add"}));
  EXPECT_EQ(run_korvane({"validate", "--bogus", "--help"}).exit_code, 2);
}

TEST(HelpPage, UsageNamesTheProgramByTheFileNameOfItsPath) {
  // The first element is the program's path as the system would pass it. parse_cli is called
  // directly since run_korvane takes no program name.
  const std::vector<std::string> args = {"/opt/tools/bin/kv", "--bogus"};
  const auto stop = korvane::cli::parse_cli(args);
  ASSERT_FALSE(stop);
  // The newlines on both sides make this match a whole line, so the usage must say just kv and
  // neither the full path nor korvane.
  EXPECT_NE(stop.error().text.find("\nUsage: kv <COMMAND>\n"), std::string::npos) << stop.error().text;
}

// ---- Usage errors: the message and usage line on standard error, status 2.

struct UsageCase {
  // What follows the program name on the command line.
  std::vector<std::string> args;
  // The report without its "error: " prefix. It may span lines, as when a missing argument is
  // listed indented below the message.
  std::string message;
  // The usage line without its "Usage: " prefix. It belongs to the deepest command that was
  // reached before the error.
  std::string usage;
  // GoogleTest finds this by argument-dependent lookup and uses it to show the parameter, so a
  // failing case is named by its command line.
  friend void PrintTo(const UsageCase& c, std::ostream* os) { *os << join(c.args); }
};

class UsageError : public testing::TestWithParam<UsageCase> {};

// Rebuilds the complete report from the two parts of the case and compares it exactly, so the
// fixed wording, the blank lines and the final newline are checked in every row as well. Standard
// output must stay empty.
TEST_P(UsageError, PrintsMessageAndUsageOnStandardError) {
  const auto& c = GetParam();
  const auto run = run_korvane(c.args);
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "error: " + c.message + "\n\nUsage: " + c.usage + "\n\nFor more information, try '--help'.\n");
}

// Usage line for errors found before any subcommand has been entered, such as an unknown option or
// command name at the top level.
const std::string kRoot = "korvane <COMMAND>";

// The rows for --n mark its limits: 18446744073709551616 is 2^64, one more than 64 bits can hold,
// so it is too large; 3x and -1 fail on a character that is not a digit, and a lone + counts as
// having no digits. The -1 is still taken as the option's value, not as another option. Flags and
// single-value options may appear only once, and flags refuse a value after the equals sign. After
// "--" an option-like word is an error when no positional is left to take it, as with --json after
// both query positionals.
INSTANTIATE_TEST_SUITE_P(
    Grammar, UsageError,
    testing::Values(
        UsageCase{{"--version"}, "unexpected argument '--version' found", kRoot},
        UsageCase{{"-V"}, "unexpected argument '-V' found", kRoot},
        UsageCase{{"stat"}, "unrecognized subcommand 'stat'", kRoot},
        UsageCase{{"remote", "bogus"}, "unrecognized subcommand 'bogus'", "korvane remote <COMMAND>"},
        UsageCase{{"help", "commit", "x"}, "unrecognized subcommand 'x'", "korvane help [COMMAND]..."},
        UsageCase{{"artifact", "p", "--dri"}, "unexpected argument '--dri' found", "korvane artifact [OPTIONS] <PATH>"},
        UsageCase{
            {"validate"}, "the following required arguments were not provided:\n  <PATH>", "korvane validate <PATH>"},
        UsageCase{
            {"validate", ""}, "a value is required for '<PATH>' but none was supplied", "korvane validate <PATH>"},
        UsageCase{{"query", "//x", "--db="},
                  "a value is required for '--db <DB>' but none was supplied",
                  "korvane query [OPTIONS] <XPATH> [PATH]"},
        UsageCase{{"remote", "add", "origin"},
                  "the following required arguments were not provided:\n  <URL>",
                  "korvane remote add [OPTIONS] <NAME> <URL>"},
        UsageCase{{"commit"},
                  "the following required arguments were not provided:\n  --message <MESSAGE>",
                  "korvane commit [OPTIONS] --message <MESSAGE>"},
        UsageCase{{"commit", "-m"},
                  "a value is required for '--message <MESSAGE>' but none was supplied",
                  "korvane commit [OPTIONS] --message <MESSAGE>"},
        UsageCase{{"log", "-n", "3x"},
                  "invalid value '3x' for '--n <N>': invalid digit found in string",
                  "korvane log [OPTIONS]"},
        UsageCase{{"log", "--n", "-1"},
                  "invalid value '-1' for '--n <N>': invalid digit found in string",
                  "korvane log [OPTIONS]"},
        UsageCase{{"log", "-n", "18446744073709551616"},
                  "invalid value '18446744073709551616' for '--n <N>': number too large to fit in target type",
                  "korvane log [OPTIONS]"},
        UsageCase{{"log", "--n="},
                  "invalid value '' for '--n <N>': cannot parse integer from empty string",
                  "korvane log [OPTIONS]"},
        UsageCase{{"log", "-n", "+"},
                  "invalid value '+' for '--n <N>': cannot parse integer from empty string",
                  "korvane log [OPTIONS]"},
        UsageCase{{"diff", "--json", "--json"},
                  "the argument '--json' cannot be used multiple times",
                  "korvane diff [OPTIONS] [REV_A] [REV_B]"},
        UsageCase{{"query", "//x", "--rev", "a", "--rev=b"},
                  "the argument '--rev <REV>' cannot be used multiple times",
                  "korvane query [OPTIONS] <XPATH> [PATH]"},
        UsageCase{{"checkout", "x", "-b", "-b"},
                  "the argument '-b' cannot be used multiple times",
                  "korvane checkout [OPTIONS] <BRANCH>"},
        UsageCase{{"diff", "--json=yes"},
                  "unexpected value 'yes' for '--json' found; no more were expected",
                  "korvane diff [OPTIONS] [REV_A] [REV_B]"},
        UsageCase{{"checkout", "x", "-b=1"},
                  "unexpected value '1' for '-b' found; no more were expected",
                  "korvane checkout [OPTIONS] <BRANCH>"},
        UsageCase{{"checkout", "-b"},
                  "the following required arguments were not provided:\n  <BRANCH>",
                  "korvane checkout [OPTIONS] <BRANCH>"},
        UsageCase{{"push", "a", "b"}, "unexpected argument 'b' found", "korvane push [REMOTE]"},
        UsageCase{{"status", "extra"}, "unexpected argument 'extra' found", "korvane status"},
        UsageCase{{"status", "--", "extra"}, "unexpected argument 'extra' found", "korvane status"},
        UsageCase{{"status", "--", "--"}, "unexpected argument '--' found", "korvane status"},
        UsageCase{{"query", "--", "//x", "p", "--json"}, "unexpected argument '--json' found",
                  "korvane query [OPTIONS] <XPATH> [PATH]"},
        UsageCase{{"commit", "--", "-m", "x"}, "unexpected argument '-m' found",
                  "korvane commit [OPTIONS] --message <MESSAGE>"},
        UsageCase{{"rm", "-x"}, "unexpected argument '-x' found", "korvane rm [OPTIONS] [FILES]..."}));

// ---- The record: which values land in which fields.

struct RecordCase {
  // The words after the program name; the test puts the name in front before parsing.
  std::vector<std::string> args;
  // Runs only after a successful parse and holds the expectations for this row, because each
  // command has a record type of its own.
  std::function<void(const Cli&)> check;
  friend void PrintTo(const RecordCase& c, std::ostream* os) { *os << join(c.args); }
};

class ParsedRecord : public testing::TestWithParam<RecordCase> {};

// Expects the parse to succeed, then hands the record to the row's own check. A parse failure
// stops the test with the text the user would have seen, since there would be no record to look
// into.
TEST_P(ParsedRecord, HoldsTheGivenValues) {
  auto args = GetParam().args;
  // parse_cli treats the first element as the program's path, so without this the command name
  // would be consumed in its place.
  args.insert(args.begin(), "korvane");
  const auto cli = korvane::cli::parse_cli(args);
  ASSERT_TRUE(cli) << cli.error().text;
  GetParam().check(*cli);
}

// Gives the record of the command that was parsed. std::get throws std::bad_variant_access when
// another alternative is held, so a command line that lands in the wrong command fails its test
// instead of reading unrelated fields.
template <typename T>
const T& as(const Cli& cli) {
  return std::get<T>(cli.command.value);
}

using Paths = std::vector<korvane::cli::Path>;
using Texts = std::vector<std::string>;

// The rows for log keep absent and zero apart: with no option n is empty, while "--n 0" stores 0.
// "-n+7" shows that a value may be attached to the short form and may carry a plus sign.
// 18446744073709551615 is 2^64 - 1, the largest value accepted; one more is refused in the usage
// error table.
INSTANTIATE_TEST_SUITE_P(
    Grammar, ParsedRecord,
    testing::Values(
        RecordCase{{"query", "//x", "-f", "a", "b"},
                   [](const Cli& c) {
                     // Each -f takes exactly one value. It consumes a, which leaves b for the
                     // optional PATH.
                     EXPECT_EQ(as<Command::Query>(c).files, Texts{"a"});
                     EXPECT_EQ(as<Command::Query>(c).path, korvane::cli::Path("b"));
                   }},
        RecordCase{{"query", "//x", "-f", "a", "--file=b", "-fc"},
                   [](const Cli& c) {
                     // A separate value, one after an equals sign and one attached to the short
                     // form all add to the same list, in command-line order. The outer parentheses
                     // keep the commas in the braces from splitting the macro's arguments.
                     EXPECT_EQ(as<Command::Query>(c).files, (Texts{"a", "b", "c"}));
                     EXPECT_FALSE(as<Command::Query>(c).path);
                   }},
        RecordCase{{"query", "--count", "--all", "--text", "//x", "--json"},
                   [](const Cli& c) {
                     const auto& q = as<Command::Query>(c);
                     // Flags may stand before and after the positional; //x is still recognized as
                     // the expression.
                     EXPECT_EQ(q.xpath, "//x");
                     EXPECT_TRUE(q.count && q.text && q.all && q.json);
                     EXPECT_FALSE(q.rev || q.branch || q.db);
                   }},
        RecordCase{{"add"}, [](const Cli& c) { EXPECT_TRUE(as<Command::Add>(c).files.empty()); }},
        RecordCase{{"add", "b.xml", "a.xml"},
                   [](const Cli& c) {
                     // Files keep the order in which they were typed and are not sorted: b.xml
                     // stays ahead of a.xml.
                     EXPECT_EQ(as<Command::Add>(c).files, (Paths{"b.xml", "a.xml"}));
                   }},
        RecordCase{{"rm", "b", "--cached", "a"},
                   [](const Cli& c) {
                     // The flag between the two files neither ends the list nor becomes part of
                     // it.
                     EXPECT_EQ(as<Command::Rm>(c).files, (Paths{"b", "a"}));
                     EXPECT_TRUE(as<Command::Rm>(c).cached);
                   }},
        RecordCase{{"revert", "b", "a"},
                   [](const Cli& c) {
                     EXPECT_EQ(as<Command::Revert>(c).files, (Paths{"b", "a"}));
                   }},
        RecordCase{{"log"}, [](const Cli& c) { EXPECT_FALSE(as<Command::Log>(c).n); }},
        RecordCase{{"log", "-n", "3"}, [](const Cli& c) { EXPECT_EQ(as<Command::Log>(c).n, 3u); }},
        RecordCase{{"log", "--n", "0"}, [](const Cli& c) { EXPECT_EQ(as<Command::Log>(c).n, 0u); }},
        RecordCase{{"log", "-n+7"}, [](const Cli& c) { EXPECT_EQ(as<Command::Log>(c).n, 7u); }},
        RecordCase{{"log", "--n=18446744073709551615"},
                   [](const Cli& c) { EXPECT_EQ(as<Command::Log>(c).n, 18446744073709551615u); }},
        RecordCase{{"adopt"},
                   [](const Cli& c) {
                     // With no PATH given, the record holds the current directory, so code that
                     // uses it need not handle a missing path.
                     EXPECT_EQ(as<Command::Adopt>(c).path, korvane::cli::Path("."));
                     EXPECT_FALSE(as<Command::Adopt>(c).update || as<Command::Adopt>(c).skills);
                   }},
        RecordCase{{"serve", "init"},
                   [](const Cli& c) {
                     const auto& init = std::get<ServeAction::Init>(as<Command::Serve>(c).action.value);
                     // The listen address has a default, whereas the output path stays empty when
                     // it is not given.
                     EXPECT_EQ(init.listen, "0.0.0.0:9100");
                     EXPECT_TRUE(init.repos.empty());
                     EXPECT_FALSE(init.output);
                   }},
        RecordCase{{"serve", "init", "--repo", "a:p", "-o", "c.yaml", "--repo=b:q", "--listen", "127.0.0.1:1"},
                   [](const Cli& c) {
                     const auto& init = std::get<ServeAction::Init>(as<Command::Serve>(c).action.value);
                     // The repeated option collects its values in order even though other options
                     // stand between the two uses.
                     EXPECT_EQ(init.repos, (Texts{"a:p", "b:q"}));
                     EXPECT_EQ(init.listen, "127.0.0.1:1");
                     EXPECT_EQ(init.output, korvane::cli::Path("c.yaml"));
                   }},
        RecordCase{{"commit", "-m", ""}, [](const Cli& c) { EXPECT_EQ(as<Command::Commit>(c).message, ""); }},
        // An option's value is the next argument, whatever it looks like.
        RecordCase{{"commit", "--author", "A", "-m", "-h", "--email=e@x"},
                   [](const Cli& c) {
                     const auto& commit = as<Command::Commit>(c);
                     EXPECT_EQ(commit.message, "-h");
                     EXPECT_EQ(commit.author, "A");
                     EXPECT_EQ(commit.email, "e@x");
                   }},
        RecordCase{{"schema", "--layer", "a", "--layer", "b"},
                   [](const Cli& c) {
                     // Every --layer takes a single value, so b belongs to the second one and is
                     // not read as PATH.
                     EXPECT_EQ(as<Command::Schema>(c).layer, (Texts{"a", "b"}));
                     EXPECT_FALSE(as<Command::Schema>(c).path);
                   }},
        RecordCase{{"checkout", "-b", "--orphan", "topic"},
                   [](const Cli& c) {
                     const auto& checkout = as<Command::Checkout>(c);
                     // Both flags take no value, so topic is the branch name and not an argument
                     // of --orphan.
                     EXPECT_EQ(checkout.branch, "topic");
                     EXPECT_TRUE(checkout.b && checkout.orphan);
                   }},
        RecordCase{{"init", "dir", "--bare", "b.db"},
                   [](const Cli& c) {
                     EXPECT_EQ(as<Command::Init>(c).path, korvane::cli::Path("dir"));
                     // Unlike a flag, --bare consumes the word after it, so b.db lands here and
                     // not in a second positional.
                     EXPECT_EQ(as<Command::Init>(c).bare, korvane::cli::Path("b.db"));
                   }},
        RecordCase{{"branch", "--delete", "old"},
                   [](const Cli& c) {
                     // The name goes to the option and the positional name stays unset. The
                     // trailing underscore is needed because delete is a C++ keyword.
                     EXPECT_EQ(as<Command::Branch>(c).delete_, "old");
                     EXPECT_FALSE(as<Command::Branch>(c).name);
                   }},
        RecordCase{{"artifact", "--drift", "--code-path=", "spec", "--fix-node-hash"},
                   [](const Cli& c) {
                     const auto& a = as<Command::Artifact>(c);
                     // The equals sign already ends the value of --code-path, so spec is not taken
                     // as that value and becomes the path. Query's --db= is refused in the usage
                     // error table, so an empty value is not accepted by every option.
                     EXPECT_EQ(a.path, korvane::cli::Path("spec"));
                     EXPECT_TRUE(a.drift && a.fix_node_hash);
                     EXPECT_FALSE(a.fix_artifact_hash || a.coverage);
                     EXPECT_EQ(a.code_path, "");
                   }},
        RecordCase{{"remote", "add", "--token", "t", "origin", "ws://h/r"},
                   [](const Cli& c) {
                     const auto& add = std::get<RemoteAction::Add>(as<Command::Remote>(c).action.value);
                     // Two variants are unpacked here: the command first, then the action inside
                     // the remote command. The token given ahead of the positionals does not shift
                     // them.
                     EXPECT_EQ(add.name, "origin");
                     EXPECT_EQ(add.url, "ws://h/r");
                     EXPECT_EQ(add.token, "t");
                   }},
        RecordCase{{"clone", "src.db"},
                   [](const Cli& c) {
                     EXPECT_EQ(as<Command::Clone>(c).source, "src.db");
                     EXPECT_FALSE(as<Command::Clone>(c).target || as<Command::Clone>(c).token);
                   }},
        // "--" ends the options: what follows is positional, even "--" and "-h".
        RecordCase{{"query", "--count", "--", "-x", "--db"},
                   [](const Cli& c) {
                     const auto& q = as<Command::Query>(c);
                     // The first word after "--" fills the expression and the second fills PATH,
                     // although both look like options. Hence db stays unset, while --count, given
                     // before the marker, still applies.
                     EXPECT_EQ(q.xpath, "-x");
                     EXPECT_EQ(q.path, korvane::cli::Path("--db"));
                     EXPECT_TRUE(q.count);
                     EXPECT_FALSE(q.db);
                   }},
        RecordCase{{"rm", "--cached", "--", "-f.xml", "--", "-h"},
                   [](const Cli& c) {
                     // Only the first "--" is a marker. The second is stored as a file name, and
                     // -h no longer asks for the help page.
                     EXPECT_EQ(as<Command::Rm>(c).files, (Paths{"-f.xml", "--", "-h"}));
                     EXPECT_TRUE(as<Command::Rm>(c).cached);
                   }},
        RecordCase{{"add", "--"}, [](const Cli& c) { EXPECT_TRUE(as<Command::Add>(c).files.empty()); }},
        RecordCase{{"remote", "--", "add", "-n", "-u"},
                   [](const Cli& c) {
                     const auto& add = std::get<RemoteAction::Add>(as<Command::Remote>(c).action.value);
                     // The marker may come before the action name. The action is still found, and
                     // the marker remains in force inside it, so -n and -u become NAME and URL.
                     EXPECT_EQ(add.name, "-n");
                     EXPECT_EQ(add.url, "-u");
                   }},
        RecordCase{{"commit", "-m", "--", "--author", "--"},
                   [](const Cli& c) {
                     // Taken as an option's value, "--" does not end the options; otherwise
                     // --author after it would not be recognized.
                     EXPECT_EQ(as<Command::Commit>(c).message, "--");
                     EXPECT_EQ(as<Command::Commit>(c).author, "--");
                   }},
        RecordCase{{"diff", "main", "--json", "topic"}, [](const Cli& c) {
                     // The flag between the revisions does not disturb their order: the first
                     // positional is rev_a, the second rev_b.
                     EXPECT_EQ(as<Command::Diff>(c).rev_a, "main");
                     EXPECT_EQ(as<Command::Diff>(c).rev_b, "topic");
                     EXPECT_TRUE(as<Command::Diff>(c).json);
                   }}));

// ---- Definition and record agree: every command parses into its own alternative.

TEST(Definition, EveryCommandAndActionConvertsToItsOwnAlternative) {
  const auto root = korvane::cli::build_definition();
  // Fatal, because the loop below compares positions one to one. A command added to just one side
  // stops the test here.
  ASSERT_EQ(root.subcommands.size(), std::variant_size_v<decltype(Command::value)>);
  // The least that each command accepts: its required arguments, each given "v".
  const auto minimal = [](const korvane::cli::parser::CommandDef& def) {
    std::vector<std::string> args;
    for (const auto& arg : def.args) {
      // Optional and repeatable arguments may be left out, so only required ones are generated.
      if (arg.occurrence != korvane::cli::parser::Occurrence::Required) continue;
      // A required option needs its name before the value, while a positional is the bare value:
      // commit becomes "commit --message v", and remote add becomes "remote add v v".
      if (!arg.positional()) args.push_back("--" + arg.long_name);
      args.push_back("v");
    }
    return args;
  };
  for (std::size_t i = 0; i < root.subcommands.size(); ++i) {
    const auto& command = root.subcommands[i];
    // A command without actions still needs one pass, so the count is raised from 0 to 1. Both
    // operands of std::max must have the same type, hence the explicit template argument.
    const std::size_t actions = std::max<std::size_t>(command.subcommands.size(), 1);
    for (std::size_t j = 0; j < actions; ++j) {
      std::vector<std::string> args = {"korvane", command.name};
      // For a command without actions the leaf is the command itself; otherwise it is the action
      // at j, whose name is also added to the arguments.
      const auto& leaf = command.subcommands.empty() ? command : command.subcommands[j];
      if (!command.subcommands.empty()) args.push_back(leaf.name);
      args = concat(args, minimal(leaf));
      const auto cli = korvane::cli::parse_cli(args);
      ASSERT_TRUE(cli) << join(args) << "\n" << cli.error().text;
      EXPECT_EQ(cli->command.value.index(), i) << join(args);
      // For the groups, the inner variant must match the position of the action too. Here j is the
      // index within remote's own list of actions.
      if (const auto* remote = std::get_if<Command::Remote>(&cli->command.value)) {
        EXPECT_EQ(remote->action.value.index(), j) << join(args);
      }
      if (const auto* serve = std::get_if<Command::Serve>(&cli->command.value)) {
        EXPECT_EQ(serve->action.value.index(), j) << join(args);
      }
    }
  }
}

// Builds Matches by hand and passes them straight to to_cli, so the conversion's own checks are
// reached without the parser. Each sub holds the matches of the named subcommand.
TEST(Definition, ConversionFailuresNameWhatIsMissing) {
  using korvane::cli::parser::Matches;
  EXPECT_EQ(korvane::cli::to_cli(Matches{}).error().message, "a subcommand is required but one was not provided");
  EXPECT_EQ(korvane::cli::to_cli(Matches{.subcommand = "bogus", .sub = {Matches{}}}).error().message,
            "the subcommand 'bogus' wasn't recognized");

  const auto missing_path = korvane::cli::to_cli(Matches{.subcommand = "validate", .sub = {Matches{}}});
  EXPECT_EQ(missing_path.error().message, "the following required argument was not provided: path");
  // The error also carries the command names walked so far, which lets the report choose the right
  // usage line.
  EXPECT_EQ(missing_path.error().path, Texts{"validate"});

  const auto no_action = korvane::cli::to_cli(Matches{.subcommand = "remote", .sub = {Matches{}}});
  EXPECT_EQ(no_action.error().message, "a subcommand is required but one was not provided");
  EXPECT_EQ(no_action.error().path, Texts{"remote"});
}

// Feeds a conversion message and its path to usage_error and expects the same layout as for parse
// errors. The path {"validate"} selects the usage line of validate, not that of the program.
TEST(Definition, ConversionFailureIsReportedLikeAUsageError) {
  const auto root = korvane::cli::build_definition();
  const Texts path = {"validate"};
  EXPECT_EQ(korvane::cli::parser::usage_error(root, "korvane", path,
                                              "the following required argument was not provided: path"),
            "error: the following required argument was not provided: path\n\n"
            "Usage: korvane validate <PATH>\n\nFor more information, try '--help'.\n");
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
