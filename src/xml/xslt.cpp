/*
 * Transforms a document by handing it, with its stylesheets, to an external saxon process through
 * files. transform makes a TempDir, write_inputs fills it, and run_processor finds the program,
 * runs it and checks its result. Each step starts only if the one before succeeded, and the first
 * error is returned. The directory lives in transform's scope, so it is removed on failure as well
 * as on success, after the processor has ended.
 */
#include "xml/xslt.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <vector>

#include "xml/expected.hpp"
#include "xml/fd.hpp"
#include "xml/process.hpp"
#include "xml/utf8.hpp"

namespace korvane_xml::xslt {

namespace {

using error::Error;

constexpr std::string_view kProgram = "saxon";
constexpr std::string_view kInputName = "input.xml";
constexpr std::string_view kNoStylesheets = "no XSLT files provided";
constexpr std::string_view kNotFound =
    "saxon not found in PATH.\n"
    "\n"
    "Install instructions:\n"
    "  apt-get install libsaxonhe-java default-jre-headless\n"
    "  and put an executable `saxon` script on PATH (korvane ships one in tools/bin):\n"
    "    #!/bin/sh\n"
    "    exec java -cp /usr/share/java/Saxon-HE.jar net.sf.saxon.Transform \"$@\"\n";

std::string tempdir_failed(const std::string& reason) { return "tempdir: " + reason; }
std::string bad_name(std::string_view name) { return "invalid stylesheet file name: \"" + std::string(name) + "\""; }
std::string start_failed(const std::string& reason) { return "failed to run saxon: " + reason; }
std::string run_failed(const std::string& stderr_text) { return "saxon failed: " + stderr_text; }
std::string not_utf8(const std::string& reason) { return "saxon output is not UTF-8: " + reason; }

// A private directory (mode 0700) under the system's temporary directory,
// removed with its contents when the owner goes.
class TempDir {
 public:
  static korvane_xml::Expected<TempDir, std::error_code> create() {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) return std::unexpected(ec);
    std::string pattern = (base / "korvane-xslt-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so the pattern must be a writable,
    // null-terminated string; afterwards it holds the real path.
    if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(std::error_code(errno, std::system_category()));
    return TempDir(std::move(pattern));
  }

  // Leaves the source path empty so that just one destructor removes the directory; create needs
  // this move to return its result.
  TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TempDir& operator=(TempDir&&) = delete;
  ~TempDir() {
    if (path_.empty()) return;
    std::error_code ignored;
    // The error_code overload reports failures without throwing them, as a destructor must not
    // throw.
    std::filesystem::remove_all(path_, ignored);
  }

  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  explicit TempDir(std::string path) : path_(std::move(path)) {}
  std::string path_;  // empty once moved from
};

// A name that stays inside the directory: no separator, not "." or "..".
bool is_plain_file_name(std::string_view name) {
  // A NUL is refused because open reads a C string: a name of a.xsl, NUL, b would be opened as
  // a.xsl.
  return name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

error::Result<void> write_file(const std::string& path, std::string_view text) {
  // O_NOFOLLOW makes open fail if the last path component is a symbolic link. O_TRUNC lets a
  // repeated stylesheet name replace the earlier text.
  fd::Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (file.get() < 0) return std::unexpected(Error::io_from_errno());
  if (const std::error_code ec = fd::write_all(file.get(), text)) return std::unexpected(Error::io(ec));
  // Closed explicitly because some write errors show up only at close, and a destructor could not
  // return them.
  if (const std::error_code ec = file.close()) return std::unexpected(Error::io(ec));
  return {};
}

error::Result<void> write_inputs(const TempDir& dir, std::string_view document,
                                 std::span<const Stylesheet> stylesheets) {
  for (const auto& [name, text] : stylesheets) {
    if (!is_plain_file_name(name)) return std::unexpected(Error::xslt(bad_name(name)));
    if (auto written = write_file(dir.file(name), text); !written) return written;
  }
  return write_file(dir.file(kInputName), document);
}

error::Result<std::string> run_processor(const std::string& input, const std::string& stylesheet) {
  const std::optional<std::string> program = process::find_in_path(kProgram);
  if (!program) return std::unexpected(Error::xslt(std::string(kNotFound)));

  const std::vector<std::string> args{"-s:" + input, "-xsl:" + stylesheet};
  auto output = process::run(*program, args);
  if (!output) return std::unexpected(Error::xslt(start_failed(error::io_message(output.error()))));
  // Decoded leniently, so that stray bytes in the message cannot hide the failure; standard output
  // below is checked strictly instead.
  if (!output->success()) return std::unexpected(Error::xslt(run_failed(utf8::decode_lossy(output->stderr_bytes))));
  if (auto bad = utf8::validation_error(output->stdout_bytes)) return std::unexpected(Error::xslt(not_utf8(*bad)));
  return std::move(output->stdout_bytes);
}

}  // namespace

error::Result<std::string> transform(std::string_view document, std::span<const Stylesheet> stylesheets) {
  auto dir = TempDir::create();
  if (!dir) return std::unexpected(Error::xslt(tempdir_failed(error::io_message(dir.error()))));
  if (auto written = write_inputs(*dir, document, stylesheets); !written) return std::unexpected(written.error());
  // Guards front() below. It comes after the writes, so with an empty list a failed write is
  // reported first.
  if (stylesheets.empty()) return std::unexpected(Error::xslt(std::string(kNoStylesheets)));
  return run_processor(dir->file(kInputName), dir->file(stylesheets.front().first));
}

}  // namespace korvane_xml::xslt
