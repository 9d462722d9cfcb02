/*
 * Overwrites existing files in two phases: prepare checks a file and records how it is to be
 * written, and commit later acts on that record alone. commit either renames a finished temporary
 * file over the original or overwrites the original's own bytes, and the first way falls back to
 * the second when the owner can't be kept.
 */
#include "spec/rewrite.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "xml/fd.hpp"

namespace korvane_spec::rewrite {

namespace {

std::unexpected<Error> failure(const path::Path& file, int code, std::string message = {}) {
  const std::error_code ec(code, std::system_category());
  Error error = message.empty() ? Error::io(ec) : Error::io(ec, std::move(message));
  return std::unexpected(std::move(error).about(path::display(file)));
}

std::unexpected<Error> errno_failure(const path::Path& file) { return failure(file, errno); }

using korvane_xml::fd::Fd;
using korvane_xml::fd::write_all;

// A bare name such as "a.xml" has the empty path as its parent, which system calls reject, so "."
// stands in.
path::Path directory_of(const path::Path& file) {
  const auto dir = path::parent(file).value_or(path::Path());
  return dir.empty() ? path::Path(".") : dir;
}

Result<void> write_in_place(const PendingWrite& w) {
  // There is no O_TRUNC, because the old bytes must survive until the space is reserved.
  Fd fd(::open(w.file.c_str(), O_WRONLY | O_CLOEXEC));
  if (fd.get() < 0) return errno_failure(w.file);
  const auto size = static_cast<off_t>(w.content.size());
  // Reserve the space first, so a full disk fails before the old bytes go.
  if (const int rc = ::posix_fallocate(fd.get(), 0, size); rc != 0 && rc != EOPNOTSUPP && rc != EINVAL)
    return failure(w.file, rc);
  if (write_all(fd.get(), w.content)) return errno_failure(w.file);
  // Cuts the tail of a longer old file: 100 bytes overwritten with 60 would otherwise keep the
  // last 40.
  if (::ftruncate(fd.get(), size) != 0) return errno_failure(w.file);
  if (::fsync(fd.get()) != 0) return errno_failure(w.file);
  if (fd.close()) return errno_failure(w.file);
  return {};
}

// Gives the temporary file the original's owner; false when not permitted.
bool take_owner(int fd, const PendingWrite& w) {
  struct stat own {};
  if (::fstat(fd, &own) != 0) return false;
  if (own.st_uid == w.owner && own.st_gid == w.group) return true;
  return ::fchown(fd, w.owner, w.group) == 0;
}

Result<void> replace(const PendingWrite& w) {
  const auto name = path::file_name(w.file).value_or("file");
  std::string temp = path::join(directory_of(w.file), "." + name + ".tmp-XXXXXX").native();
  Fd fd(::mkstemp(temp.data()));
  if (fd.get() < 0) return errno_failure(w.file);
  const auto fail = [&] {
    // errno is saved first because unlink may change it.
    const int code = errno;
    ::unlink(temp.c_str());
    return failure(w.file, code);
  };
  if (!take_owner(fd.get(), w)) {
    ::unlink(temp.c_str());
    return write_in_place(w);
  }
  if (write_all(fd.get(), w.content)) return fail();
  // mkstemp creates the file with mode 0600. The mode is set after the owner, since a change of
  // owner can clear the set-user-ID and set-group-ID bits.
  if (::fchmod(fd.get(), w.mode) != 0) return fail();
  // The data must reach the disk before the rename, or a crash could leave the file's name on
  // incomplete content.
  if (::fsync(fd.get()) != 0) return fail();
  if (fd.close()) return fail();
  if (::rename(temp.c_str(), w.file.c_str()) != 0) return fail();
  return {};
}

}  // namespace

Result<PendingWrite> prepare(const path::Path& file, std::string content) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return errno_failure(file);
  if (!S_ISREG(info.st_mode)) return failure(file, EINVAL, "not a regular file");
  if (::access(file.c_str(), W_OK) != 0) {
    const std::error_code ec(errno, std::system_category());
    return failure(file, ec.value(), "not writable: " + Error::io(ec).message());
  }
  const bool directory_writable = ::access(directory_of(file).c_str(), W_OK | X_OK) == 0;
  // A rename would split a file with several hard links: its other names would keep the old
  // content.
  return PendingWrite{.file = file,
                      .content = std::move(content),
                      .mode = static_cast<mode_t>(info.st_mode & 07777),
                      .owner = info.st_uid,
                      .group = info.st_gid,
                      .in_place = info.st_nlink > 1 || !directory_writable};
}

Result<void> commit(const PendingWrite& write) { return write.in_place ? write_in_place(write) : replace(write); }

}  // namespace korvane_spec::rewrite
