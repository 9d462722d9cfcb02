// Turning the parser's matches into the `Cli` record.
#include <fmt/format.h>

#include <array>

#include "cli/grammar.hpp"

namespace korvane::cli {

namespace {

using parser::Matches;

constexpr std::string_view kSubcommandRequired = "a subcommand is required but one was not provided";
constexpr std::string_view kSubcommandUnknown = "the subcommand '{}' wasn't recognized";
constexpr std::string_view kRequiredMissing = "the following required argument was not provided: {}";

// Thrown and caught inside this file only: the definition and the record disagree.
struct Mismatch {
  std::string message;
};

// The values of one command's matches, read by argument id.
class Fields {
 public:
  // Keeps references only, so both arguments must outlive the object. The readers of all nesting
  // levels share one `path`, which is how a name added by an inner reader reaches `to_cli`.
  Fields(const Matches& matches, std::vector<std::string>& path) : matches_(matches), path_(path) {}

  std::string text(const std::string& id) const { return required(id); }
  Path path(const std::string& id) const { return required(id); }
  // Takes the first value only. `find` never hands out an empty list, so `front()` has an element
  // to return.
  std::optional<std::string> optional_text(const std::string& id) const {
    const auto* values = find(id);
    return values ? std::optional(values->front()) : std::nullopt;
  }
  std::optional<Path> optional_path(const std::string& id) const {
    const auto value = optional_text(id);
    return value ? std::optional<Path>(*value) : std::nullopt;
  }
  // An absent argument stays absent, while text the parser can't read as a number throws with the
  // parser's own message: no value gives `nullopt`, "12" gives 12.
  std::optional<std::uint64_t> optional_unsigned(const std::string& id) const {
    const auto value = optional_text(id);
    if (!value) return std::nullopt;
    const auto n = parser::parse_unsigned(*value);
    if (!n) throw Mismatch{n.error()};
    return *n;
  }
  // An id without matches and an id with an empty list both give an empty vector, so a handler
  // can't tell them apart.
  std::vector<std::string> texts(const std::string& id) const {
    const auto* values = find(id);
    return values ? *values : std::vector<std::string>{};
  }
  std::vector<Path> paths(const std::string& id) const {
    const auto values = texts(id);
    return {values.begin(), values.end()};
  }
  // A flag needs an entry even when it is off. A missing entry throws instead of reading as
  // `false`, so a misspelt flag id shows up at once.
  bool flag(const std::string& id) const {
    const auto it = matches_.flags.find(id);
    if (it == matches_.flags.end()) throw Mismatch{fmt::format(kRequiredMissing, id)};
    return it->second;
  }

  // The alternative of `Variant` named by the chosen subcommand, built from its matches.
  template <typename Variant, std::size_t N>
  Variant choose(const std::array<std::pair<std::string_view, Variant (*)(const Fields&)>, N>& alternatives) const;

 private:
  // The pointer leads into `matches_` and is valid only as long as the matches are unchanged.
  // Missing ids and empty lists both become null, so callers test a single case. It also means
  // that a misspelt id of an optional argument reads as "not given" without an error; the ids used
  // in the builders must equal those of the grammar.
  const std::vector<std::string>* find(const std::string& id) const {
    const auto it = matches_.values.find(id);
    return it == matches_.values.end() || it->second.empty() ? nullptr : &it->second;
  }
  std::string required(const std::string& id) const {
    const auto* values = find(id);
    if (values == nullptr) throw Mismatch{fmt::format(kRequiredMissing, id)};
    return values->front();
  }

  const Matches& matches_;
  // A reference, so that `choose` can append to it although the method is const.
  std::vector<std::string>& path_;
};

// A subcommand name with the function that builds its record. A plain function pointer is enough
// because the builders capture nothing and get their input through `Fields`.
template <typename Variant>
using Alternative = std::pair<std::string_view, Variant (*)(const Fields&)>;

// Finds the entry whose name equals the chosen subcommand and runs its builder on a new reader
// over the nested matches. Both levels use it: `to_cli` calls it with `kCommands`, and the
// `remote` and `serve` builders call it again with their own tables. For `remote add` the outer
// call matches "remote", the inner one "add", and the path ends as {"remote", "add"}.
template <typename Variant, std::size_t N>
Variant Fields::choose(const std::array<Alternative<Variant>, N>& alternatives) const {
  // Both parts must be present: the name drives the search, and `sub.front()` further down needs
  // an element.
  if (matches_.subcommand.empty() || matches_.sub.empty()) throw Mismatch{std::string(kSubcommandRequired)};
  for (const auto& [name, build] : alternatives) {
    if (name != matches_.subcommand) continue;
    // Appended before the builder runs, so that an argument missing inside this command is
    // reported with this command's path. Appended afterwards, a throw from the builder would leave
    // the path at the parent.
    path_.emplace_back(name);
    return build(Fields(matches_.sub.front(), path_));
  }
  // No name was matched at this level, so the path still ends at the parent: an unknown action
  // below `remote` is reported with {"remote"}.
  throw Mismatch{fmt::vformat(kSubcommandUnknown, fmt::make_format_args(matches_.subcommand))};
}

using RemoteVariant = decltype(RemoteAction::value);
using ServeVariant = decltype(ServeAction::value);
using CommandVariant = decltype(Command::value);

// Each lambda states the variant as its return type. Without that it would return its own struct
// and could not convert to the function pointer type of the table.
const std::array<Alternative<RemoteVariant>, 4> kRemoteActions{{
    {"add",
     [](const Fields& f) -> RemoteVariant {
       return RemoteAction::Add{.name = f.text("name"), .url = f.text("url"), .token = f.optional_text("token")};
     }},
    {"remove", [](const Fields& f) -> RemoteVariant { return RemoteAction::Remove{.name = f.text("name")}; }},
    {"list", [](const Fields&) -> RemoteVariant { return RemoteAction::List{}; }},
    {"list-repos",
     [](const Fields& f) -> RemoteVariant {
       return RemoteAction::ListRepos{.url = f.text("url"), .token = f.optional_text("token")};
     }},
}};

const std::array<Alternative<ServeVariant>, 2> kServeActions{{
    {"run", [](const Fields& f) -> ServeVariant { return ServeAction::Run{.config = f.path("config")}; }},
    {"init",
     [](const Fields& f) -> ServeVariant {
       return ServeAction::Init{
           .repos = f.texts("repos"), .listen = f.text("listen"), .output = f.optional_path("output")};
     }},
}};

// Designated initializers must follow the order in which the struct declares its fields, so
// reordering fields in command.hpp means reordering them here and in the other builders.
CommandVariant artifact(const Fields& f) {
  return Command::Artifact{.path = f.path("path"),
                           .drift = f.flag("drift"),
                           .fix_node_hash = f.flag("fix_node_hash"),
                           .fix_artifact_hash = f.flag("fix_artifact_hash"),
                           .coverage = f.flag("coverage"),
                           .code_path = f.optional_text("code_path")};
}

CommandVariant query(const Fields& f) {
  return Command::Query{.xpath = f.text("xpath"),
                        .path = f.optional_path("path"),
                        .count = f.flag("count"),
                        .text = f.flag("text"),
                        .all = f.flag("all"),
                        .rev = f.optional_text("rev"),
                        .branch = f.optional_text("branch"),
                        .db = f.optional_path("db"),
                        .files = f.texts("files"),
                        .json = f.flag("json")};
}

// The size must be kept equal to the number of entries. One entry too many fails to compile; one
// too few leaves a last element with an empty name and a null builder, which `choose` never
// reaches because it rejects an empty subcommand before searching. The `remote` and `serve`
// entries convert in two steps, by choosing from their own table with the reader they were given.
const std::array<Alternative<CommandVariant>, 22> kCommands{{
    {"validate", [](const Fields& f) -> CommandVariant { return Command::Validate{.path = f.path("path")}; }},
    {"artifact", artifact},
    {"connectivity", [](const Fields& f) -> CommandVariant { return Command::Connectivity{.path = f.path("path")}; }},
    {"schema",
     [](const Fields& f) -> CommandVariant {
       return Command::Schema{.path = f.optional_path("path"), .layer = f.texts("layer")};
     }},
    {"query", query},
    {"doc",
     [](const Fields& f) -> CommandVariant {
       return Command::Doc{
           .path = f.path("path"), .output = f.optional_path("output"), .self_contained = f.flag("self_contained")};
     }},
    {"adopt",
     [](const Fields& f) -> CommandVariant {
       return Command::Adopt{.path = f.path("path"), .update = f.flag("update"), .skills = f.flag("skills")};
     }},
    {"init",
     [](const Fields& f) -> CommandVariant {
       return Command::Init{.path = f.optional_path("path"), .bare = f.optional_path("bare")};
     }},
    {"add", [](const Fields& f) -> CommandVariant { return Command::Add{.files = f.paths("files")}; }},
    {"rm",
     [](const Fields& f) -> CommandVariant {
       return Command::Rm{.files = f.paths("files"), .cached = f.flag("cached")};
     }},
    {"status", [](const Fields&) -> CommandVariant { return Command::Status{}; }},
    {"commit",
     [](const Fields& f) -> CommandVariant {
       return Command::Commit{
           .message = f.text("message"), .author = f.optional_text("author"), .email = f.optional_text("email")};
     }},
    {"log", [](const Fields& f) -> CommandVariant { return Command::Log{.n = f.optional_unsigned("n")}; }},
    {"clone",
     [](const Fields& f) -> CommandVariant {
       return Command::Clone{
           .source = f.text("source"), .target = f.optional_path("target"), .token = f.optional_text("token")};
     }},
    {"push", [](const Fields& f) -> CommandVariant { return Command::Push{.remote = f.optional_text("remote")}; }},
    {"pull", [](const Fields& f) -> CommandVariant { return Command::Pull{.remote = f.optional_text("remote")}; }},
    {"branch",
     [](const Fields& f) -> CommandVariant {
       return Command::Branch{.name = f.optional_text("name"), .delete_ = f.optional_text("delete")};
     }},
    {"checkout",
     [](const Fields& f) -> CommandVariant {
       return Command::Checkout{.branch = f.text("branch"), .b = f.flag("b"), .orphan = f.flag("orphan")};
     }},
    {"remote", [](const Fields& f) -> CommandVariant { return Command::Remote{.action = {f.choose(kRemoteActions)}}; }},
    {"revert", [](const Fields& f) -> CommandVariant { return Command::Revert{.files = f.paths("files")}; }},
    {"diff",
     [](const Fields& f) -> CommandVariant {
       return Command::Diff{
           .rev_a = f.optional_text("rev_a"), .rev_b = f.optional_text("rev_b"), .json = f.flag("json")};
     }},
    {"serve", [](const Fields& f) -> CommandVariant { return Command::Serve{.action = {f.choose(kServeActions)}}; }},
}};

}  // namespace

// Either a complete record comes back or an error: a `Mismatch` thrown at any depth abandons the
// record being built and is turned into a `ConversionError` here, so callers deal with a value and
// not with that exception.
korvane_xml::Expected<Cli, ConversionError> to_cli(const parser::Matches& matches) {
  // Declared outside the `try` so that the names collected before a throw are still there in the
  // handler.
  std::vector<std::string> path;
  try {
    return Cli{.command = {Fields(matches, path).choose(kCommands)}};
  } catch (const Mismatch& mismatch) {
    // The usage line is that of the innermost command reached.
    return std::unexpected(ConversionError{std::move(path), mismatch.message});
  }
}

}  // namespace korvane::cli
