#include "xml/fd.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace korvane_xml::fd {

std::error_code last_error() { return {errno, std::system_category()}; }

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::error_code Fd::close() {
  const int fd = std::exchange(fd_, -1);
  return fd < 0 || ::close(fd) == 0 ? std::error_code() : last_error();
}

korvane_xml::Expected<std::string, std::error_code> read_all(int fd) {
  // A regular file is read into one allocation of its size (plus one byte, to
  // see the end without growing); pipes and growing files still grow as read.
  struct stat info {};
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  std::string bytes(regular ? static_cast<std::size_t>(info.st_size) + 1 : 65536, '\0');
  std::size_t size = 0;
  while (true) {
    if (size == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t n = ::read(fd, bytes.data() + size, bytes.size() - size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  bytes.resize(size);
  if (bytes.capacity() - size > 65536) bytes.shrink_to_fit();
  return bytes;
}

std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace korvane_xml::fd
