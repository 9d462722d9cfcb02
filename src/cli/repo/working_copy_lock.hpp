// One command at a time writes a working copy: an exclusive lock on a file
// beside the repository database, released when its holder ends, however it
// ends. The holder also clears what an interrupted holder left behind.
#pragma once

#include <chrono>
#include <string_view>

#include "cli/error.hpp"
#include "cli/repo/database.hpp"
#include "xml/fd.hpp"

namespace korvane::repo {

inline constexpr std::string_view kLockName = ".korvane.lock";
// How long a command waits for another one to finish with the working copy.
inline constexpr std::chrono::milliseconds kLockWait{2000};

class WorkingCopyLock {
 public:
  // Takes the lock of the working copy at `root`, waiting up to `wait` while
  // another process holds it; then fails with "cannot {command}: the working
  // copy is in use by another korvane command; try again when it has finished".
  // Once taken, the temporary files an interrupted update left are removed.
  static cli::Result<WorkingCopyLock> take(const Path& root, std::string_view command,
                                           std::chrono::milliseconds wait = kLockWait);

 private:
  explicit WorkingCopyLock(korvane_xml::fd::Fd file) : file_(std::move(file)) {}
  korvane_xml::fd::Fd file_;
};

// Removes every regular file below `root` named as an update's temporary
// (tree_files::is_temporary_name); links, hidden directories and directories
// that hold another repository (whose commands write their own temporaries)
// are not entered, and failures are ignored. Only a lock holder may call it:
// no other command writes temporaries in this working copy.
void remove_stale_temporaries(const Path& root);

}  // namespace korvane::repo
