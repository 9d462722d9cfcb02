/*
 * Runs one XPath query and prints what it finds. The arguments first decide the form of the result
 * and then the place to search: a specification directory or a repository database. Both ways turn
 * their results into named groups of strings and hand them to the same printer. Errors travel back
 * as return values, and output starts only once the whole query has succeeded.
 */
#include "cli/query.hpp"

#include <system_error>
#include <variant>

#include "cli/handlers.hpp"
#include "cli/repo/database.hpp"
#include "cli/repo/store.hpp"
#include "cli/repo/tables.hpp"
#include "repo/query/query.hpp"
#include "repo/store/refs.hpp"
#include "spec/query.hpp"

namespace korvane::cli {

namespace {

namespace fs = std::filesystem;
using korvane_xml::query::QueryMode;

constexpr std::string_view kQueryFailed = "query failed";

struct SpecMode {
  Path path;
};
struct RepositoryMode {
  Path db;
};

// Count wins when both count and text are set; XML fragments are the default.
QueryMode mode_of(const Command::Query& args) {
  if (args.count) return QueryMode::Count;
  return args.text ? QueryMode::Text : QueryMode::Xml;
}

// A directory without a repository database is a specification; anything
// else names a database: --db, PATH itself when it ends in ".db", or the
// database inside PATH; with no PATH, --db or the repository found from here.
Result<std::variant<SpecMode, RepositoryMode>> choose_mode(const Command::Query& args) {
  // The order of these tests matters. A directory without a database is queried as a specification
  // even when --db is given; for other paths --db comes before the path itself. Without --db,
  // "a/b.db" is used as it stands, while "a/b" has the database name appended.
  if (args.path) {
    const Path& path = *args.path;
    std::error_code ec;
    // The error_code overloads return false on failure instead of throwing, so a path that cannot
    // be examined as a directory falls through to the database cases.
    if (fs::is_directory(path, ec) && !fs::exists(path / repo::kDatabaseName, ec)) return SpecMode{path};
    if (args.db) return RepositoryMode{*args.db};
    if (path.extension() == ".db") return RepositoryMode{path};
    return RepositoryMode{path / repo::kDatabaseName};
  }
  if (args.db) return RepositoryMode{*args.db};
  auto cwd = repo::current_dir();
  if (!cwd) return std::unexpected(std::move(cwd.error()));
  auto found = repo::discover_repo(*cwd);
  if (!found) return std::unexpected(std::move(found.error()));
  return RepositoryMode{std::move(found->db)};
}

// All values go into a single group under the reserved name, which the text printer recognises and
// prints without a header.
Outcome query_spec(const Path& path, const Command::Query& args, QueryMode mode, std::ostream& out) {
  auto result = with_context(korvane_spec::query::execute_query(path, args.xpath, mode), std::string(kQueryFailed));
  if (!result) return std::unexpected(std::move(result.error()));
  print_output({{std::string(kCombinedGroup), to_values(*result)}}, args.json, out);
  return ExitStatus::Success;
}

// --rev as given, else the branch of --branch, else the current branch; the
// settings table is read only in the last case.
Result<std::string> revspec_of(const Command::Query& args, repo::Connection& db) {
  // A given revision is passed on unchanged and beats --branch. Branch names, given or current,
  // are first turned into a reference by branch_ref.
  if (args.rev) return *args.rev;
  if (args.branch) return korvane_repo::refs::branch_ref(*args.branch);
  auto branch = repo::tables::current_branch(db);
  if (!branch) return std::unexpected(std::move(branch.error()));
  return korvane_repo::refs::branch_ref(*branch);
}

// The database must exist already: a query never creates one.
Outcome query_repository(const Path& db_path, const Command::Query& args, QueryMode mode, std::ostream& out) {
  // This connection serves to look up the current branch; the coroutine opens the object store
  // itself from the same path.
  auto db = repo::open_cli_db(db_path, repo::Require::KorvaneDb);
  if (!db) return std::unexpected(std::move(db.error()));
  auto revspec = revspec_of(args, *db);
  if (!revspec) return std::unexpected(std::move(revspec.error()));
  // The call waits for the coroutine to finish, so the reference to the output stream stays valid
  // throughout. The other arguments are handed over by value.
  auto done = repo::block_on(cmd_query(db_path, std::move(*revspec), args.files, args.xpath, mode, args.json, out));
  if (!done) return std::unexpected(std::move(done.error()));
  return ExitStatus::Success;
}

}  // namespace

// The parameters are taken by value because they must live in the coroutine's frame across
// suspension. Only the stream is a reference, so the caller has to keep it alive until the
// coroutine ends.
boost::asio::awaitable<Result<void>> cmd_query(Path db, std::string revspec, std::vector<std::string> files,
                                               std::string xpath, QueryMode mode, bool json, std::ostream& out) {
  auto repository = repo::open_repo(db);
  if (!repository) co_return std::unexpected(std::move(repository.error()));
  auto results = co_await repository->query_by_document(std::move(revspec), std::move(xpath), mode,
                                                                 {}, std::move(files));
  if (!results) co_return std::unexpected(from(results.error()));
  std::vector<ResultGroup> groups;
  groups.reserve(results->size());
  // The results are not used again after this loop, so the paths can be moved out of them.
  for (auto& document : *results) groups.push_back({std::move(document.path), to_values(document.result)});
  print_output(groups, json, out);
  co_return Result<void>{};
}

Outcome run_query(const Command::Query& args, Console& console) {
  const QueryMode mode = mode_of(args);
  auto chosen = choose_mode(args);
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  if (const auto* spec = std::get_if<SpecMode>(&*chosen)) return query_spec(spec->path, args, mode, console.out);
  // The variant has just two alternatives, so once the specification case is ruled out this get
  // cannot throw.
  return query_repository(std::get<RepositoryMode>(*chosen).db, args, mode, console.out);
}

}  // namespace korvane::cli
