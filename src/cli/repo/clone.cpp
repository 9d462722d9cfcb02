#include <sqlite3.h>

#include <fmt/format.h>

#include <filesystem>
#include <vector>

#include "cli/handlers.hpp"
#include "cli/repo/checked_texts.hpp"
#include "cli/repo/remote.hpp"
#include "cli/repo/store.hpp"
#include "cli/repo/tables.hpp"
#include "cli/repo/working_copy.hpp"
#include "repo/store/refs.hpp"
#include "xml/utf8.hpp"

namespace korvane::repo::init {

namespace {

namespace fs = std::filesystem;
using boost::asio::awaitable;

constexpr std::string_view kTargetExists = "target already exists: {}";
constexpr std::string_view kUnfinishedClone =
    "target already exists: {} (it holds an unfinished clone; remove it and clone again)";

// The directory a clone lands in when none is given: the repository name of a
// server URL, else the source's file stem, else "cloned-repo".
Path default_target(const std::string& source) {
  if ((source.starts_with("ws://") && source.size() >= 5) || source.starts_with("wss://")) {
    std::string_view rest(source);
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    return Path(std::string(rest.substr(rest.rfind('/') + 1)));
  }
  // The last component, trailing "/" and "/." passed over: "x/w1/" names w1.
  Path last;
  bool first = true;
  for (const Path& part : Path(source)) {
    if (part.empty() || (part == "." && !first)) continue;
    last = part;
    first = false;
  }
  if (last.empty() || last == "." || last == ".." || last.has_root_directory()) return "cloned-repo";
  return Path(korvane_xml::utf8::decode_lossy(last.stem().string()));
}

// A file source as an absolute path, so that pull works from inside the clone.
std::string absolute_source(const std::string& source) {
  std::error_code ec;
  const Path absolute = fs::absolute(Path(source), ec);
  return ec ? source : absolute.string();
}

// Copies the source's branches into a new database at `db`; `texts` receives
// the texts the check of the objects received writes.
awaitable<cli::Result<void>> copy_branches(remote::RemoteTarget source, Path db, CheckedTexts& texts) {
  auto from = co_await remote::open_remote(source);
  if (!from) co_return std::unexpected(std::move(from.error()).context("failed to open source"));
  const std::string failure = fmt::format("failed to create clone at {}", db.string());
  // Created private first: the database will hold the remote's token.
  if (auto ec = create_private_file(db)) co_return std::unexpected(cli::Error(ec.message()).context(failure));
  auto to = open_repo(db);
  if (!to) co_return std::unexpected(std::move(to.error()).context(failure));
  const korvane_repo::sync::FastForwardOnly rule;
  auto moved = co_await korvane_repo::repo::ops::pull_refs(to->store(), to->store(), *from->objects, *from->refs,
                                                          std::string(korvane_repo::refs::kHeadsPrefix), rule,
                                                          texts.receiver());
  if (!moved) co_return std::unexpected(cli::from(moved.error()).context("failed to sync refs from source"));
  if (!moved->refused.empty())
    co_return std::unexpected(cli::from(moved->refused.front().error).context("failed to sync refs from source"));
  co_return cli::Result<void>{};
}

// Removes the directories a failed clone made, innermost first, with what it
// put in them.
void remove_made(const std::vector<Path>& made) {
  std::error_code ignored;
  for (auto it = made.rbegin(); it != made.rend(); ++it) fs::remove_all(*it, ignored);
}

// Makes `target` and every missing parent; the directories made, outermost first.
cli::Result<std::vector<Path>> make_target(const Path& target) {
  std::vector<Path> made;
  Path path;
  for (const Path& part : target) {
    path /= part;
    std::error_code ec;
    if (fs::create_directory(path, ec)) made.push_back(path);
    if (ec) {
      remove_made(made);
      return std::unexpected(cli::Error(ec.message()).context(fmt::format("failed to create {}", target.string())));
    }
  }
  return made;
}

}  // namespace

// "main" when the store has it, else its first branch, else none.
awaitable<cli::Result<std::optional<std::string>>> find_default_branch(Path db) {
  auto repo = open_repo(db);
  if (!repo) co_return std::unexpected(std::move(repo.error()));
  auto branches = co_await repo->list_branches();
  if (!branches) co_return std::unexpected(cli::from(branches.error()));
  if (branches->empty()) co_return std::nullopt;
  for (const auto& [name, head] : *branches)
    if (name == "main") co_return name;
  co_return branches->front().first;
}

namespace {

// Fills the new target: the database with the source's branches, origin, and
// the files of the default branch.
cli::Result<void> clone_into(const remote::RemoteTarget& source, const cli::Command::Clone& args, const Path& target) {
  const Path db = target / kDatabaseName;
  CheckedTexts texts;
  if (auto copied = block_on(copy_branches(source, db, texts)); !copied)
    return std::unexpected(std::move(copied.error()));
  auto conn = open_cli_db(db, Require::Nothing);
  if (!conn) return std::unexpected(std::move(conn.error()));
  // Marked unfinished with the tables, in one step: a clone stopped from here
  // on is known as such, as one stopped before is by the tables' absence.
  if (auto made = tables::in_transaction(*conn, "failed to create CLI tables",
                                         [&]() -> cli::Result<void> {
                                           if (auto schema = tables::init_cli_schema(*conn, false); !schema)
                                             return schema;
                                           return tables::set_clone_unfinished(*conn, true);
                                         });
      !made)
    return std::unexpected(std::move(made.error()));
  const auto* ws = std::get_if<remote::RemoteTarget::Ws>(&source.value);
  const tables::Remote origin{"origin", ws ? args.source : absolute_source(args.source), ws ? ws->token : std::nullopt};
  if (auto added = tables::set_remote(*conn, origin); !added)
    return std::unexpected(std::move(added.error()).context("failed to add origin remote"));

  auto branch = block_on(find_default_branch(db));
  if (!branch) return std::unexpected(std::move(branch.error()));
  if (*branch) {
    if (auto exported = export_working_copy_with_old(db, target, **branch, {}, {}, texts.lookup()); !exported)
      return std::unexpected(std::move(exported.error()));
    if (auto refreshed = branch::refresh_working_copy_table(*conn, db, **branch, true); !refreshed)
      return std::unexpected(std::move(refreshed.error()));
  }
  return tables::set_clone_unfinished(*conn, false);
}

// Whether `target` holds what a clone that was stopped leaves: a database
// without the command-line tables, or with them still marked unfinished.
// Opened as it is (a stopped write rolled back), nothing created or migrated.
bool holds_unfinished_clone(const Path& target) {
  std::error_code ec;
  const Path db = target / kDatabaseName;
  if (!fs::is_regular_file(fs::symlink_status(db, ec))) return false;
  auto conn = Connection::open(db.string(), {.flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX});
  if (!conn) return false;
  auto cli_tables = tables::has_table(*conn, "cli_meta");
  if (!cli_tables) return false;
  if (!*cli_tables) return true;
  auto unfinished = tables::clone_unfinished(*conn);
  return unfinished && *unfinished;
}

}  // namespace

cli::Outcome cmd_clone(const cli::Command::Clone& args, cli::Console& console) {
  auto source = remote::parse_remote_url(args.source, args.token);
  if (!source) return std::unexpected(std::move(source.error()));
  std::error_code ec;
  if (const auto* local = std::get_if<remote::RemoteTarget::Local>(&source->value)) {
    // Any kind of entry will do, links followed.
    if (fs::status(local->path, ec).type() == fs::file_type::not_found || ec) return std::unexpected(cli::Error(fmt::format("source not found: {}", args.source)));
  }
  const Path target = args.target.value_or(default_target(args.source));
  if (fs::exists(fs::symlink_status(target, ec)))
    return std::unexpected(cli::Error(fmt::format(
        fmt::runtime(holds_unfinished_clone(target) ? kUnfinishedClone : kTargetExists), target.string())));
  // A clone that fails takes away what it made: a second attempt needs no cleanup.
  auto made = make_target(target);
  if (!made) return std::unexpected(std::move(made.error()));
  if (auto cloned = clone_into(*source, args, target); !cloned) {
    remove_made(*made);
    return std::unexpected(std::move(cloned.error()));
  }
  console.out << fmt::format("Cloned into {}\n", target.string());
  return cli::ExitStatus::Success;
}

}  // namespace korvane::repo::init
