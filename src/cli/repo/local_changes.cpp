/*
 * Protects files on disk when a command replaces one tree with another. check_nothing_is_lost
 * compares each file the change would write or remove with the documents already known for its
 * path, and refuses at the first one that holds something else. kept_deletions finds the files the
 * user has removed whose document stays the same. FilesSeen remembers document hashes by file
 * status, so that repeated checks need not read unchanged files again.
 */
#include "cli/repo/local_changes.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/repo/staging.hpp"

namespace korvane::repo::branch {

namespace {

namespace fs = std::filesystem;
using korvane_xml::hash::ContentHash;

constexpr std::string_view kUncommitted = "cannot {}: {} has changes that are not committed. Commit or revert them first.";
constexpr std::string_view kUntracked = "cannot {}: untracked file {} would be overwritten. Move or remove it first.";

// Every document a path may hold on disk without holding anything new.
using Known = std::map<std::string, std::set<ContentHash>>;

void learn(Known& known, const tables::Entries& entries) {
  for (const auto& [path, hash] : entries) known[path].insert(hash);
}

bool is_a_file(const Path& file) {
  std::error_code ec;
  // Links are followed. A missing path, a directory or a failed lookup all give false.
  return fs::is_regular_file(fs::status(file, ec));
}

std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

std::optional<ContentHash> FilesSeen::document(const Path& file) {
  timespec now{};
  struct stat info {};
  // The clock and the status are read before the content, so a write that lands in between shows
  // up as a newer status next time. If either call fails, the file is hashed and nothing is
  // remembered.
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || ::stat(file.c_str(), &info) != 0)
    return staging::document_hash(file);
  const Status status{info.st_dev,
                      info.st_ino,
                      info.st_mode,
                      info.st_size,
                      nanoseconds(info.st_mtim),
                      nanoseconds(info.st_ctim)};
  const auto found = seen_.find(file);
  if (found != seen_.end() && found->second.settled && found->second.status == status) return found->second.document;
  // A file changed a moment ago could change again within the same timestamp, so its hash is not
  // reused. Were settled_ 2 s and the clock at 10 s, times of 7 s would settle the entry and 9 s
  // would not.
  const std::int64_t settled_before = nanoseconds(now) - settled_.count();
  Seen read{status, staging::document_hash(file),
            status.modified_ns < settled_before && status.changed_ns < settled_before};
  seen_.insert_or_assign(file, read);
  return read.document;
}

cli::Result<void> check_nothing_is_lost(Connection& db, const Path& root, const tables::Entries& old_tree,
                                        const tables::Entries& new_tree, std::string_view command,
                                        FilesSeen* seen) {
  auto rows = tables::working_copy_rows(db);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::set<std::string> tracked;
  Known committed;
  for (const auto& [path, hash] : *rows) {
    tracked.insert(path);
    // A row without a hash still makes its path tracked but adds no known document.
    if (hash) committed[path].insert(*hash);
  }
  for (const auto& [path, hash] : old_tree) tracked.insert(path);
  learn(committed, old_tree);
  Known touched;  // each path the switch writes or removes, with what it writes there
  learn(touched, new_tree);
  // Paths only in the old tree are to be removed and get an empty set; try_emplace leaves those of
  // the new tree as they are.
  for (const auto& [path, hash] : old_tree) touched.try_emplace(path);

  for (const auto& [path, written] : touched) {
    const Path file = root / fs::path(path);
    if (!is_a_file(file)) continue;
    const auto on_disk = seen ? seen->document(file) : staging::document_hash(file);
    // With a=1 in the old tree and a=2 in the new, a file holding 1 or 2 passes and one holding 3
    // is refused. A file whose hash cannot be had is refused as well.
    if (on_disk && (written.contains(*on_disk) || committed[path].contains(*on_disk))) continue;
    return std::unexpected(cli::Error(fmt::format(fmt::runtime(tracked.contains(path) ? kUncommitted : kUntracked), command, path)));
  }
  return {};
}

cli::Result<std::set<std::string>> kept_deletions(Connection& db, const Path& root, const tables::Entries& new_tree) {
  auto rows = tables::working_copy_rows(db);
  if (!rows) return std::unexpected(std::move(rows.error()));
  const std::map<std::string, ContentHash> incoming(new_tree.begin(), new_tree.end());
  std::set<std::string> kept;
  for (const auto& [path, hash] : *rows) {
    const auto it = incoming.find(path);
    std::error_code ec;
    // The link itself is examined, so a dangling link counts as present, and a lookup that fails
    // for another reason is not taken for a deletion. With a=1 recorded and no file, an incoming
    // a=1 stays deleted, while a=2 is not kept.
    if (hash && it != incoming.end() && it->second == *hash &&
        fs::symlink_status(root / fs::path(path), ec).type() == fs::file_type::not_found)
      kept.insert(path);
  }
  return kept;
}

}  // namespace korvane::repo::branch
