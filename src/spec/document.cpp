/*
 * Loads a file in stages, each built on the one before: bytes, then text checked as UTF-8, then a
 * parsed document with its root. Failures come back as Error values that name the file; parse_text
 * knows no file, so load adds the name for it. Warnings go straight to standard error and don't
 * affect results.
 */
#include "spec/document.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "xml/fd.hpp"
#include "xml/utf8.hpp"

namespace korvane_spec::document {

namespace {

// Plain ASCII needs no further check; most spec and source files are.
bool is_ascii(std::string_view bytes) {
  // char may be signed: the byte 0xC3 would then be -61 and pass as below 0x80 without the cast.
  return std::ranges::all_of(bytes, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

Error about(const path::Path& file, Error error) { return std::move(error).about(path::display(file)); }

// Reads errno, so call it right after the failing call, before anything else can overwrite it.
std::unexpected<Error> errno_about(const path::Path& file) { return std::unexpected(about(file, Error::io_from_errno())); }

}  // namespace

Result<std::string> read_bytes(const path::Path& file) {
  // Non-blocking, so that opening a FIFO doesn't wait for a writer.
  korvane_xml::fd::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return errno_about(file);
  struct stat info {};
  // Checks the open descriptor rather than the path, so the file examined is the very one that is
  // read.
  if (::fstat(fd.get(), &info) != 0) return errno_about(file);
  // Opening a directory read-only succeeds, so it has to be turned away here.
  if (S_ISDIR(info.st_mode)) return std::unexpected(about(file, Error::io(std::make_error_code(std::errc::is_a_directory))));
  if (!S_ISREG(info.st_mode))
    return std::unexpected(about(file, Error::io(std::make_error_code(std::errc::invalid_argument), "not a regular file")));
  auto bytes = korvane_xml::fd::read_all(fd.get());
  if (!bytes) return errno_about(file);
  return std::move(*bytes);
}

Result<std::string> read_text(const path::Path& file) {
  auto bytes = read_bytes(file);
  if (!bytes) return bytes;
  if (!is_ascii(*bytes) && korvane_xml::utf8::validation_error(*bytes))
    return std::unexpected(about(file, Error::io(std::make_error_code(std::errc::illegal_byte_sequence),
                                                 "stream did not contain valid UTF-8")));
  return bytes;
}

Result<korvane_xml::libxml::DocPtr> parse_text(std::string_view text) {
  auto doc = korvane_xml::libxml::parse_document(text);
  if (!doc) return std::unexpected(Error::xml(doc.error().message()));
  return std::move(*doc);
}

Result<Loaded> load(const path::Path& file) {
  auto text = read_text(file);
  // read_text has already put the file name in the message; adding it again would show it twice.
  if (!text) return std::unexpected(std::move(text.error()));
  auto doc = parse_text(*text);
  if (!doc) return std::unexpected(about(file, std::move(doc.error())));
  xmlNode* root = xmlDocGetRootElement(doc->get());
  if (root == nullptr) return std::unexpected(about(file, Error::xml("document has no root element")));
  // Moving the document hands over ownership without moving the tree, so root stays valid for as
  // long as the returned doc lives.
  return Loaded{std::move(*doc), root};
}

void warn(std::string_view message) {
  // The line is built whole and written in one call, so output from another thread can't split it.
  std::string line = "warning: ";
  line += message;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace korvane_spec::document
