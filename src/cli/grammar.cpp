/*
 * Defines the command line as a tree of CommandDef values and turns an argument vector into a Cli
 * record. Small builders make the argument entries, functions for groups of commands list them,
 * and build_definition joins the groups under the root. parse_cli builds that tree, runs the
 * parser over it and passes the matches to to_cli. The argument ids are the keys under which the
 * parser stores values and flags, so a changed id affects the conversion too, while a changed long
 * name affects what the user types.
 */
#include "cli/grammar.hpp"

#include <algorithm>
#include <filesystem>

namespace korvane::cli {

namespace {

using parser::ArgDef;
using parser::CommandDef;
using parser::Occurrence;
using parser::ValueKind;
using enum ValueKind;
using enum Occurrence;

// Sets no short or long name, since such an argument is recognised by its place: the parser fills
// positionals in the order they are listed.
ArgDef positional(std::string id, std::string value_name, ValueKind kind, Occurrence occurrence, std::string help,
                  std::string default_value = {}) {
  return {.id = std::move(id),
          .value_name = std::move(value_name),
          .kind = kind,
          .occurrence = occurrence,
          .default_value = std::move(default_value),
          .help = std::move(help)};
}

// An option whose long name is its id with "_" turned into "-".
ArgDef option(std::string id, char short_name, std::string value_name, ValueKind kind, Occurrence occurrence,
              std::string help, std::string default_value = {}) {
  // The id is copied before it is moved into the result: "fix_node_hash" stays the key, and
  // "fix-node-hash" becomes what follows "--" on the command line.
  std::string long_name = id;
  std::ranges::replace(long_name, '_', '-');
  return {.id = std::move(id),
          .short_name = short_name,
          .long_name = std::move(long_name),
          .value_name = std::move(value_name),
          .kind = kind,
          .occurrence = occurrence,
          .default_value = std::move(default_value),
          .help = std::move(help)};
}

// Short name 0 stands for none. The parser records a flag as false until it is given, and refuses
// it the second time.
ArgDef flag(std::string id, std::string help) {
  return option(std::move(id), 0, {}, Flag, Occurrence::Optional, std::move(help));
}

// Keeps the id, for options whose key and spelling differ: "files" is typed as --file. An empty
// name leaves only the short form, because find_long skips empty long names.
ArgDef with_long(ArgDef arg, std::string long_name) {
  arg.long_name = std::move(long_name);
  return arg;
}


const char* const kSpecPath = "Path to the spec directory";

// The order of the positionals decides which argument goes where: `query` takes the expression
// first, so a path alone would be read as the expression. An Optional value that is not given has
// no entry in the matches, whereas the path of `adopt` is Defaulted and becomes ".".
std::vector<CommandDef> spec_commands() {
  return {
      {"validate", "Validate a spec structurally", {positional("path", "PATH", Path, Required, kSpecPath)}},
      {"artifact",
       "Artifact mapping analysis and drift detection",
       {positional("path", "PATH", Path, Required, kSpecPath),
        flag("drift", "Check for drift between stored and current hashes"),
        flag("fix_node_hash", "Recompute and fix node-side hashes"),
        flag("fix_artifact_hash", "Recompute and fix artifact-side hashes"), flag("coverage", "Show coverage analysis"),
        option("code_path", 0, "CODE_PATH", Text, Optional, "Filter coverage to a specific code path")}},
      {"connectivity",
       "Analyze spec connectivity (graph metrics)",
       {positional("path", "PATH", Path, Required, kSpecPath)}},
      {"schema",
       "Export schemas as RELAX NG Compact notation",
       {positional("path", "PATH", Path, Optional,
                   "Path to the schema directory (auto-detected from schemas/ or .korvane/schemas/ if omitted)"),
        option("layer", 0, "LAYER", Text, Repeatable, "Filter to specific layers by prefix. Can be repeated")}},
      {"query",
       "Execute an `XPath` query against the assembled spec or repository",
       {positional("xpath", "XPATH", Text, Required, "`XPath` expression"),
        positional("path", "PATH", Path, Optional,
                   "Path to the spec directory, repo directory, or bare .db file (optional in repo mode)"),
        flag("count", "Output only the count of matching nodes"), flag("text", "Output text content (no XML tags)"),
        flag("all", "Query all branches"), option("rev", 0, "REV", Text, Optional, "Query a specific revision/revspec"),
        option("branch", 0, "BRANCH", Text, Optional, "Query a specific branch"),
        option("db", 0, "DB", Path, Optional, "Path to a bare .db file"),
        with_long(option("files", 'f', "FILES", Text, Repeatable,
                         "Constrain query to specific documents (substring match on path)"),
                  "file"),
        flag("json", "Output results as JSON")}},
      {"doc",
       "Generate HTML documentation from a spec",
       {positional("path", "PATH", Path, Required, "Path to spec directory, single XML file, or index.xml"),
        option("output", 'o', "OUTPUT", Path, Optional, "Output file path (default: derived from spec name)"),
        flag("self_contained", "Inline all CDN resources for fully offline HTML")}},
      {"adopt",
       "Bootstrap korvane in a project (plant schemas, amend agent file)",
       {positional("path", "PATH", Path, Defaulted, "Path to the target project directory", "."),
        flag("update", "Update outdated schemas and instructions in an already-adopted project"),
        flag("skills", "Generate Claude Code skill for korvane onboarding")}},
  };
}

// A List positional collects all the remaining plain arguments, so no positional can follow it.
// The check for missing arguments looks only at Required ones, so `add` without files still
// parses. The count of `log` must be an unsigned number: "-n 5" and "-n5" pass, "-n -1" is
// refused.
std::vector<CommandDef> repo_commands() {
  return {
      {"init",
       "Initialize a korvane repository",
       {positional("path", "PATH", Path, Optional, "Path to initialize (defaults to current directory)"),
        option("bare", 0, "BARE", Path, Optional,
               "Initialize a bare repository (a single .db file, no working copy)")}},
      {"add",
       "Stage files for the next commit",
       {positional("files", "FILES", Path, List, "Files to stage (use `.` for all XML files in CWD)")}},
      {"rm",
       "Remove files from staging area or stage a deletion",
       {positional("files", "FILES", Path, List, "Files to remove"),
        flag("cached", "Only remove from staging area, don't delete from disk")}},
      {"status", "Show working tree status", {}},
      {"commit",
       "Record staged changes as a new commit",
       {option("message", 'm', "MESSAGE", Text, Required, "Commit message"),
        option("author", 0, "AUTHOR", Text, Optional,
               "Author name (overrides `KORVANE_AUTHOR_NAME` env and git config)"),
        option("email", 0, "EMAIL", Text, Optional,
               "Author email (overrides `KORVANE_AUTHOR_EMAIL` env and git config)")}},
      {"log",
       "Show commit history",
       {option("n", 'n', "N", UnsignedInteger, Optional, "Limit number of commits shown")}},
  };
}

// Has no arguments of its own, only actions, so a bare `remote` ends with its help page and exit
// status 2. In `add`, the name comes before the URL.
CommandDef remote_command() {
  const ArgDef name = positional("name", "NAME", Text, Required, "Remote name");
  return {"remote",
          "Manage remote repositories",
          {},
          {{"add",
            "Add a new remote",
            {name, positional("url", "URL", Text, Required, "Remote URL (path to .db file or ws:// URL)"),
             option("token", 0, "TOKEN", Text, Optional, "Bearer token for ws:// authentication")}},
           {"remove", "Remove a remote", {name}},
           {"list", "List all remotes", {}},
           {"list-repos",
            "List repositories available on a remote server",
            {positional("url", "URL", Text, Required, "WebSocket URL of the server"),
             option("token", 0, "TOKEN", Text, Optional, "Bearer token for authentication")}}}};
}

// The listen address is written in the help text and again as the default value, and both must
// change together. The action `init` does not clash with the top-level `init`, since names are
// looked up one level at a time.
CommandDef serve_command() {
  return {"serve",
          "Manage and run a WebSocket repository server",
          {},
          {{"run",
            "Start the server from a YAML config file",
            {positional("config", "CONFIG", Path, Required, "Path to the YAML configuration file")}},
           {"init",
            "Generate a starter YAML config file",
            {with_long(option("repos", 0, "NAME:PATH", Text, Repeatable, "Repository entries as `name:path` pairs"),
                       "repo"),
             option("listen", 0, "LISTEN", Text, Defaulted, "Listen address (default: 0.0.0.0:9100)", "0.0.0.0:9100"),
             option("output", 'o', "OUTPUT", Path, Optional, "Output file (default: stdout)")}}}};
}

// The remote of `push` and `pull` is Optional rather than Defaulted, so the parser does not supply
// the 'origin' that the help text names. In `diff`, a single revision lands in rev_a. `checkout`
// offers -b without a long form.
std::vector<CommandDef> more_repo_commands() {
  const ArgDef remote = positional("remote", "REMOTE", Text, Optional, "Remote name (defaults to 'origin')");
  return {
      {"clone",
       "Clone a repository",
       {positional("source", "SOURCE", Text, Required, "Source bare .db file, repository directory, or ws:// URL"),
        positional("target", "TARGET", Path, Optional, "Target directory (defaults to derived from source name)"),
        option("token", 0, "TOKEN", Text, Optional, "Bearer token for ws:// authentication")}},
      {"push", "Push local refs to a remote", {remote}},
      {"pull", "Pull refs from a remote", {remote}},
      {"branch",
       "Manage branches",
       {positional("name", "NAME", Text, Optional, "Create a branch with this name (omit to list branches)"),
        option("delete", 0, "DELETE", Text, Optional, "Delete a branch")}},
      {"checkout",
       "Switch to a branch",
       {positional("branch", "BRANCH", Text, Required, "Branch to checkout"),
        with_long(option("b", 'b', {}, Flag, Optional, "Create and checkout a new branch"), ""),
        flag("orphan", "Create an orphan branch (empty tree, no parent commit)")}},
      remote_command(),
      {"revert",
       "Restore files to their committed state",
       {positional("files", "FILES", Path, List, "Files to revert")}},
      {"diff",
       "Show changes between commits, branches, or working copy",
       {positional("rev_a", "REV_A", Text, Optional, "First revspec (branch, tag, or commit hash)"),
        positional("rev_b", "REV_B", Text, Optional, "Second revspec (branch, tag, or commit hash)"),
        flag("json", "Output as JSON")}},
      serve_command(),
  };
}

}  // namespace

CommandDef build_definition() {
  CommandDef root{.name = "korvane", .about = "Korvane spec tooling"};
  // The loop variable is a copy because the elements of an initializer list are const, and
  // commands can be moved only out of a copy. Names must be unique across the groups, as lookup
  // returns the first match.
  for (auto group : {spec_commands(), repo_commands(), more_repo_commands()})
    for (CommandDef& command : group) root.subcommands.push_back(std::move(command));
  return root;
}

korvane_xml::Expected<Cli, parser::Stop> parse_cli(std::span<const std::string> arguments) {
  const CommandDef root = build_definition();
  // "/usr/bin/korvane" gives "korvane". With no arguments, or a first one without a file name such
  // as "bin/", the root's name is used in help and errors.
  std::string program = arguments.empty() ? "" : std::filesystem::path(arguments.front()).filename().string();
  if (program.empty()) program = root.name;
  // subspan(1) needs at least one element, so an empty vector is passed on as it is and ends in
  // the help page.
  const auto args = arguments.empty() ? arguments : arguments.subspan(1);
  const auto matches = parser::parse(root, program, args);
  if (!matches) return std::unexpected(matches.error());
  auto cli = to_cli(*matches);
  if (!cli)
    return std::unexpected(parser::Stop{parser::usage_error(root, program, cli.error().path, cli.error().message)});
  return std::move(*cli);
}

}  // namespace korvane::cli
