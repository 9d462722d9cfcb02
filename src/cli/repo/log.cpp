/*
 * Prints the history of the current branch as text, one block per commit. cmd_log finds the
 * repository and its branch, then blocks on the coroutine show_log, which opens the store, looks
 * up the branch tip and walks back from it. The whole walk is done before the first commit is
 * printed, so an error in any of these steps leaves the output empty.
 */
#include <fmt/format.h>

#include <ctime>

#include "cli/handlers.hpp"
#include "cli/repo/database.hpp"
#include "cli/repo/store.hpp"
#include "cli/repo/tables.hpp"

namespace korvane::repo::history {

namespace {

using korvane_repo::object::CommitObject;

// Not the commit's hash: the low four bits of its time, its position, and the
// low four bits of the author name's and the message's byte lengths.
std::string label(const CommitObject& commit, std::size_t index) {
  const auto low = [](std::uint64_t value) { return value & 0xf; };
  // The position is printed whole, not cut to four bits, so the label grows from the 17th commit
  // on (index 16 gives "10"). Example: seconds 1700000005, index 2, a 3-byte name and an 18-byte
  // message give "5232", as 18 & 0xf is 2.
  return fmt::format("{:x}{:x}{:x}{:x}", low(static_cast<std::uint64_t>(commit.timestamp.seconds)), index,
                     low(commit.author.name.size()), low(commit.message.size()));
}

std::string date_text(const CommitObject& commit) {
  const std::time_t seconds = static_cast<std::time_t>(commit.timestamp.seconds);
  std::tm tm{};
  ::gmtime_r(&seconds, &tm);
  char buffer[64];
  const std::size_t n = std::strftime(buffer, sizeof buffer, "%a %b %e %H:%M:%S %Y %z", &tm);
  return std::string(buffer, n);
}

void print_message(const std::string& message, std::ostream& out) {
  std::size_t start = 0;
  while (start < message.size()) {
    std::size_t end = message.find('\n', start);
    const bool last = end == std::string::npos;
    if (last) end = message.size();
    std::string_view line(message.data() + start, end - start);
    // Only a '\r' right before a '\n' is dropped: "a\r\nb\r" prints "a" and then "b\r". A newline
    // at the end adds no blank line, and an empty message prints nothing.
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    out << "    " << line << '\n';
    start = end + 1;
  }
}

void print_commit(const CommitObject& commit, std::size_t index, std::ostream& out) {
  out << fmt::format("commit {}...\n", label(commit, index));
  out << fmt::format("Author: {} <{}>\n", commit.author.name, commit.author.email);
  out << fmt::format("Date:   {}\n\n", date_text(commit));
  print_message(commit.message, out);
  out << '\n';
}

boost::asio::awaitable<cli::Result<void>> show_log(Path db_path, std::string branch, std::optional<std::uint64_t> n,
                                                   std::ostream& out) {
  auto repo = open_repo(db_path);
  if (!repo) co_return std::unexpected(std::move(repo.error()));
  auto head = co_await repo->branch_tip(branch);
  if (!head) co_return std::unexpected(cli::from(head.error()));
  // A branch without a tip is a normal state, so it is reported on the output and the command
  // succeeds.
  if (!*head) {
    out << fmt::format("(no commits yet on branch '{}')\n", branch);
    co_return cli::Result<void>{};
  }
  auto history = co_await repo->history(**head, n);
  if (!history) co_return std::unexpected(cli::from(history.error()).context("failed to walk history"));
  for (std::size_t i = 0; i < history->size(); ++i) print_commit((*history)[i].second, i, out);
  co_return cli::Result<void>{};
}

}  // namespace

cli::Outcome cmd_log(const cli::Command::Log& args, cli::Console& console) {
  auto opened = open_current_repo();
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto& [cwd, repo, db] = *opened;
  auto branch = tables::current_branch(db);
  if (!branch) return std::unexpected(std::move(branch.error()));
  auto shown = block_on(show_log(repo.db, *branch, args.n, console.out));
  if (!shown) return std::unexpected(std::move(shown.error()));
  return cli::ExitStatus::Success;
}

}  // namespace korvane::repo::history
