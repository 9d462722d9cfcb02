// Owned file descriptors, and whole reads and writes that retry on EINTR.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "xml/expected.hpp"

namespace korvane_xml::fd {

// errno as an error code.
std::error_code last_error();

// An owned file descriptor, closed when dropped; -1 owns nothing.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }

  int get() const { return fd_; }
  // Closes now, ignoring the outcome.
  void reset();
  // Closes now and says how it went: a delayed write error can surface here.
  std::error_code close();

 private:
  int fd_ = -1;
};

// Reads until end of file.
korvane_xml::Expected<std::string, std::error_code> read_all(int fd);

// Writes every byte.
std::error_code write_all(int fd, std::string_view bytes);

}  // namespace korvane_xml::fd
