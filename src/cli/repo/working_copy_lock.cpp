/*
 * Serialises commands on one working copy with an advisory flock, polled without blocking until a
 * deadline. The descriptor that holds the lock moves into the returned object, so the lock lasts
 * as long as that object. The sweep for leftover temporaries runs between taking the lock and
 * returning, because without the lock it could delete files another command is still writing.
 */
#include "cli/repo/working_copy_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "cli/repo/tree_files.hpp"

namespace korvane::repo {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kInUse =
    "cannot {}: the working copy is in use by another korvane command; try again when it has finished";
constexpr std::chrono::milliseconds kPoll{25};

}  // namespace

cli::Result<WorkingCopyLock> WorkingCopyLock::take(const Path& root, std::string_view command,
                                                   std::chrono::milliseconds wait) {
  const Path path = root / kLockName;
  // O_NOFOLLOW refuses a symbolic link at the lock's name, and O_CLOEXEC keeps a program started
  // later from inheriting the descriptor and prolonging the lock. The file stays on disk
  // afterwards; only the flock on it means "in use".
  korvane_xml::fd::Fd file(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.get() < 0)
    return std::unexpected(cli::Error(std::error_code(errno, std::generic_category()).message())
                               .context(fmt::format("failed to open {}", path.string())));
  const auto deadline = Clock::now() + wait;
  while (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK)
      return std::unexpected(cli::Error(std::error_code(errno, std::generic_category()).message())
                                 .context(fmt::format("failed to lock {}", path.string())));
    // Checked after a failed attempt, so a wait of zero still tries once.
    if (Clock::now() >= deadline) return std::unexpected(cli::Error(fmt::format(fmt::runtime(kInUse), command)));
    std::this_thread::sleep_for(kPoll);
  }
  remove_stale_temporaries(root);
  return WorkingCopyLock(std::move(file));
}

void remove_stale_temporaries(const Path& root) {
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code unknown;
    // symlink_status describes the link itself, so a link matches neither branch below.
    const auto kind = it->symlink_status(unknown).type();
    if (kind == fs::file_type::directory && (name.starts_with('.') || holds_repository(it->path()))) {
      it.disable_recursion_pending();
    } else if (kind == fs::file_type::regular && tree_files::is_temporary_name(name) &&
               !inside_nested_repository(root, it->path().parent_path())) {  // one made since the walk passed by
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

}  // namespace korvane::repo
