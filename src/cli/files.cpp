#include "cli/files.hpp"

#include <fcntl.h>

#include "xml/fd.hpp"
#include "xml/utf8.hpp"

namespace korvane::cli::files {

namespace fd = korvane_xml::fd;

korvane_xml::Expected<std::string, std::error_code> read(const std::filesystem::path& path) {
  fd::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(fd::last_error());
  return fd::read_all(file.get());
}

std::optional<std::string> read_utf8(const std::filesystem::path& path) {
  auto text = read(path);
  if (!text || korvane_xml::utf8::validation_error(*text)) return std::nullopt;
  return std::move(*text);
}

korvane_xml::Expected<void, std::error_code> write(const std::filesystem::path& path, std::string_view text) {
  fd::Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (file.get() < 0) return std::unexpected(fd::last_error());
  if (const std::error_code ec = fd::write_all(file.get(), text)) return std::unexpected(ec);
  if (const std::error_code ec = file.close()) return std::unexpected(ec);
  return {};
}

}  // namespace korvane::cli::files
