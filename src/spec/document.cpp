#include "spec/document.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>

#include "xml/utf8.hpp"

namespace korvane_spec::document {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now so that the caller sees the error of close.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Plain ASCII needs no further check; most spec and source files are.
bool is_ascii(std::string_view bytes) {
  return std::ranges::all_of(bytes, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

Result<std::string> read_bytes(const path::Path& file) {
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(Error::io_from_errno());
  std::string out;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::io_from_errno());
    }
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

Result<std::string> read_text(const path::Path& file) {
  auto bytes = read_bytes(file);
  if (!bytes) return bytes;
  if (!is_ascii(*bytes) && korvane_xml::utf8::validation_error(*bytes))
    return std::unexpected(Error::io(std::make_error_code(std::errc::illegal_byte_sequence),
                                     "stream did not contain valid UTF-8"));
  return bytes;
}

Result<korvane_xml::libxml::DocPtr> parse_text(std::string_view text) {
  auto doc = korvane_xml::libxml::parse_document(text);
  if (!doc) return std::unexpected(Error::xml(doc.error().message()));
  return std::move(*doc);
}

Result<Loaded> load(const path::Path& file) {
  auto text = read_text(file);
  if (!text) return std::unexpected(std::move(text.error()));
  auto doc = parse_text(*text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  xmlNode* root = xmlDocGetRootElement(doc->get());
  if (root == nullptr) return std::unexpected(Error::xml("document has no root element"));
  return Loaded{std::move(*doc), root};
}

Result<void> replace_file(const path::Path& file, std::string_view content) {
  struct stat original {};
  if (::stat(file.c_str(), &original) != 0) return std::unexpected(Error::io_from_errno());
  const auto dir = path::parent(file).value_or(path::Path());
  const auto name = path::file_name(file).value_or("file");
  std::string temp = path::join(dir.empty() ? path::Path(".") : dir, "." + name + ".tmp-XXXXXX").native();
  Fd fd(::mkstemp(temp.data()));
  if (fd.get() < 0) return std::unexpected(Error::io_from_errno());
  const auto fail = [&] {
    const Error error = Error::io_from_errno();
    ::unlink(temp.c_str());
    return std::unexpected(error);
  };
  if (!write_all(fd.get(), content)) return fail();
  if (::fchmod(fd.get(), original.st_mode & 07777) != 0) return fail();
  if (::fsync(fd.get()) != 0) return fail();
  if (!fd.close()) return fail();
  if (::rename(temp.c_str(), file.c_str()) != 0) return fail();
  return {};
}

void warn(std::string_view message) {
  std::string line = "warning: ";
  line += message;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace korvane_spec::document
