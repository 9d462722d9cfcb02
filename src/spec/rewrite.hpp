// Rewriting spec files in place of their old content. All files of one run
// are checked before the first is written, so a file that can't be written
// fails the run with nothing changed.
#pragma once

#include <sys/types.h>

#include <string>

#include "spec/error.hpp"
#include "spec/path.hpp"

namespace korvane_spec::rewrite {

// New content for one file that has passed the checks of `prepare`.
struct PendingWrite {
  path::Path file;
  std::string content;
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  // Several hard links, or a directory that takes no new entries: the file
  // itself is overwritten instead of being replaced through a rename.
  bool in_place = false;
};

// Checks that `file` is a regular file this process may write. Fails with Io
// naming the file.
Result<PendingWrite> prepare(const path::Path& file, std::string content);

// Writes the content. Replacing: a temporary file beside it, with the mode
// and (when permitted, else in place) the owner of the original, renamed
// over it, so a crash leaves the old or the new content. In place: the space
// is reserved before any byte is overwritten. Fails with Io naming the file;
// a failed replacement leaves the original as it was.
Result<void> commit(const PendingWrite& write);

}  // namespace korvane_spec::rewrite
