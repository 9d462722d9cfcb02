/*
 * Reads and writes whole files through POSIX descriptors, with the system's error codes as
 * results. Two readers differ in that read_regular refuses what is not a regular file, and
 * read_utf8 builds on it. To swap contents, replace calls create_beside for a fresh temporary name
 * and fill for mode and contents, then renames. That name carries the process id, which
 * remove_leftovers later reads back to tell abandoned files from those that may still be in use.
 */
#include "cli/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

#include "xml/fd.hpp"
#include "xml/utf8.hpp"

namespace korvane::cli::files {

namespace fd = korvane_xml::fd;

korvane_xml::Expected<std::string, std::error_code> read(const std::filesystem::path& path) {
  fd::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(fd::last_error());
  return fd::read_all(file.get());
}

korvane_xml::Expected<std::string, std::error_code> read_regular(const std::filesystem::path& path) {
  // O_NONBLOCK lets the open of a FIFO without a writer return at once instead of waiting. The
  // type is then checked on the open descriptor, so it is that of the very file read below.
  fd::Fd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(fd::last_error());
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::unexpected(fd::last_error());
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  return fd::read_all(file.get());
}

std::optional<std::string> read_utf8(const std::filesystem::path& path) {
  auto text = read_regular(path);
  if (!text || korvane_xml::utf8::validation_error(*text)) return std::nullopt;
  return std::move(*text);
}

korvane_xml::Expected<void, std::error_code> write(const std::filesystem::path& path, std::string_view text) {
  fd::Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (file.get() < 0) return std::unexpected(fd::last_error());
  if (const std::error_code ec = fd::write_all(file.get(), text)) return std::unexpected(ec);
  // Some file systems report a failed write only on close, so an error here counts as a failed
  // write too.
  if (const std::error_code ec = file.close()) return std::unexpected(ec);
  return {};
}

namespace {

// How the temporary names of `target` begin: ".NAME.tmp-", then "PID-N".
std::string temporary_prefix(const std::filesystem::path& target) { return "." + target.filename().string() + ".tmp-"; }

bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// The process that made `entry` when it is a temporary name of `target`; none otherwise.
std::optional<pid_t> temporary_owner(std::string_view entry, const std::filesystem::path& target) {
  const std::string prefix = temporary_prefix(target);
  if (!entry.starts_with(prefix)) return std::nullopt;
  entry.remove_prefix(prefix.size());
  const std::size_t dash = entry.find('-');
  // For the target a.xml, ".a.xml.tmp-123-4" leaves "123-4": the dash is at 3 and the owner is
  // 123. At most nine digits pass, so the number fits a pid_t and stol cannot overflow.
  if (dash == std::string_view::npos || dash > 9 || !all_digits(entry.substr(0, dash)) ||
      !all_digits(entry.substr(dash + 1)))
    return std::nullopt;
  return static_cast<pid_t>(std::stol(std::string(entry.substr(0, dash))));
}

// A fresh name beside `target`, created exclusively (mode 0666 before the umask).
korvane_xml::Expected<std::pair<std::filesystem::path, fd::Fd>, std::error_code> create_beside(
    const std::filesystem::path& target) {
  // Shared by all calls in the process, so concurrent ones try different names; a name already
  // taken costs one of the 100 attempts.
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path temp = target;
    temp.replace_filename(temporary_prefix(target) + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fd::Fd file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (file.get() >= 0) return std::pair{std::move(temp), std::move(file)};
    if (errno != EEXIST) return std::unexpected(fd::last_error());
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

std::error_code fill(int file, const std::filesystem::path& target, std::string_view text) {
  struct stat old {};
  if (::stat(target.c_str(), &old) == 0 && ::fchmod(file, old.st_mode & 07777) != 0) return fd::last_error();
  if (const std::error_code ec = fd::write_all(file, text)) return ec;
  // The contents must reach the disk before replace renames the file; otherwise a crash could
  // leave the name on an incomplete file.
  if (::fsync(file) != 0) return fd::last_error();
  return {};
}

}  // namespace

korvane_xml::Expected<void, std::error_code> replace(const std::filesystem::path& path, std::string_view text) {
  std::error_code ec;
  std::filesystem::path target = path;
  if (std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::symlink) {
    // Renaming over a link would replace the link itself, so the file it names becomes the target.
    // A dangling link fails here.
    target = std::filesystem::canonical(path, ec);
    if (ec) return std::unexpected(ec);
  }
  auto created = create_beside(target);
  if (!created) return std::unexpected(created.error());
  auto& [temp, file] = *created;
  ec = fill(file.get(), target, text);
  if (const std::error_code closed = file.close(); !ec) ec = closed;
  if (!ec && ::rename(temp.c_str(), target.c_str()) != 0) ec = fd::last_error();
  if (ec) {
    ::unlink(temp.c_str());
    return std::unexpected(ec);
  }
  return {};
}

void remove_leftovers(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path target = path;
  if (std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::symlink) {
    target = std::filesystem::canonical(path, ec);
    if (ec) return;
  }
  std::filesystem::directory_iterator it(target.parent_path().empty() ? "." : target.parent_path(), ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // Only ESRCH proves that the owner is gone: EPERM means a running process of another user. An
    // owner of 0 must be skipped, since kill would then address the caller's own process group.
    const auto owner = temporary_owner(it->path().filename().native(), target);
    // A process that is still running may be writing it.
    if (!owner || *owner <= 0 || ::kill(*owner, 0) == 0 || errno != ESRCH) continue;
    std::error_code removed;
    if (it->symlink_status(removed).type() == std::filesystem::file_type::regular)
      std::filesystem::remove(it->path(), removed);
  }
}

}  // namespace korvane::cli::files
