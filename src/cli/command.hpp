// The parsed command line: one command with the values of its arguments.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace korvane::cli {

using Path = std::filesystem::path;

// One action below `remote`, held as one alternative of `value`. The nesting keeps
// `RemoteAction::Add` apart from `Command::Add`, which has other fields. `ListRepos` works on a
// URL instead of a remote's name, and dispatch sends it to a handler of its own.
struct RemoteAction {
  struct Add {
    std::string name;
    std::string url;
    std::optional<std::string> token;
  };
  struct Remove {
    std::string name;
  };
  struct List {};
  struct ListRepos {
    std::string url;
    std::optional<std::string> token;
  };
  std::variant<Add, Remove, List, ListRepos> value;
};

struct ServeAction {
  struct Run {
    Path config;
  };
  struct Init {
    std::vector<std::string> repos;  // "name:path" entries, as given
    std::string listen;
    std::optional<Path> output;
  };
  std::variant<Run, Init> value;
};

// A new command needs three matching edits: its struct and its place in `value` here, an entry in
// `kCommands` in convert.cpp, and a lambda in `run` in dispatch.cpp. A forgotten lambda stops the
// build, while a forgotten table entry shows only at run time, as a subcommand that wasn't
// recognized.
struct Command {
  struct Validate {
    Path path;
  };
  struct Artifact {
    Path path;
    // Conversion sets each flag from the matches and throws when a flag has no entry there, so the
    // `false` defaults count only for records built by other means.
    bool drift = false;
    bool fix_node_hash = false;
    bool fix_artifact_hash = false;
    bool coverage = false;
    std::optional<std::string> code_path;
  };
  struct Connectivity {
    Path path;
  };
  struct Schema {
    std::optional<Path> path;
    std::vector<std::string> layer;
  };
  struct Query {
    std::string xpath;
    std::optional<Path> path;
    bool count = false;
    bool text = false;
    bool all = false;  // accepted, read by nothing
    std::optional<std::string> rev;
    std::optional<std::string> branch;
    std::optional<Path> db;
    std::vector<std::string> files;
    bool json = false;
  };
  struct Doc {
    Path path;
    std::optional<Path> output;
    bool self_contained = false;
  };
  struct Adopt {
    Path path;
    bool update = false;
    bool skills = false;
  };
  struct Init {
    // Stays empty when no path was given; dispatch then uses "." in its place.
    std::optional<Path> path;
    std::optional<Path> bare;
  };
  struct Add {
    std::vector<Path> files;
  };
  struct Rm {
    std::vector<Path> files;
    bool cached = false;
  };
  struct Status {};
  struct Commit {
    std::string message;
    std::optional<std::string> author;
    std::optional<std::string> email;
  };
  struct Log {
    // Optional so that giving no number stays distinct from giving 0.
    std::optional<std::uint64_t> n;
  };
  struct Clone {
    std::string source;
    std::optional<Path> target;
    std::optional<std::string> token;
  };
  struct Push {
    std::optional<std::string> remote;
  };
  struct Pull {
    std::optional<std::string> remote;
  };
  struct Branch {
    std::optional<std::string> name;
    // The underscore avoids the C++ keyword; the argument id in convert.cpp is still "delete".
    std::optional<std::string> delete_;  // --delete
  };
  struct Checkout {
    std::string branch;
    bool b = false;
    bool orphan = false;
  };
  struct Remote {
    RemoteAction action;
  };
  struct Revert {
    std::vector<Path> files;
  };
  struct Diff {
    std::optional<std::string> rev_a;
    std::optional<std::string> rev_b;
    bool json = false;
  };
  struct Serve {
    ServeAction action;
  };

  std::variant<Validate, Artifact, Connectivity, Schema, Query, Doc, Adopt, Init, Add, Rm, Status, Commit, Log, Clone,
               Push, Pull, Branch, Checkout, Remote, Revert, Diff, Serve>
      value;
};

struct Cli {
  Command command;
};

}  // namespace korvane::cli
