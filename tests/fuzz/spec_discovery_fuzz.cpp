// Spec discovery over a generated directory tree: the index files and the
// files they register, or an error, never a crash or an endless walk. Paths
// found are absolute and normal, sorted where promised, and the same on a
// second pass.
//
// The input describes the tree, one entry per "@@ " line:
//   @@ a/b.xml        a file; the lines up to the next entry are its content
//   @@ a/c/           a directory
//   @@ a/l -> c       a symbolic link
// Names never hold "." or ".." components and link targets are relative, so
// everything made and reached stays inside the tree.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "check.hpp"
#include "spec/discovery.hpp"

namespace {

namespace fs = std::filesystem;
namespace discovery = korvane_spec::discovery;
using korvane_fuzz::require;

constexpr std::size_t kMaxEntries = 32;
constexpr std::size_t kMaxComponents = 8;
constexpr std::size_t kMaxComponent = 64;

// A relative path of plain components, or none.
std::optional<fs::path> plain_path(std::string_view text) {
  fs::path out;
  std::size_t count = 0;
  while (!text.empty()) {
    const std::size_t slash = text.find('/');
    const std::string_view part = text.substr(0, slash);
    if (part.empty() || part == "." || part == ".." || part.size() > kMaxComponent ||
        part.find('\0') != std::string_view::npos || ++count > kMaxComponents)
      return std::nullopt;
    out /= std::string(part);
    text = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
  }
  if (count == 0) return std::nullopt;
  return out;
}

void make_entry(const fs::path& root, std::string_view header, std::string_view content) {
  std::error_code ec;
  if (const std::size_t arrow = header.find(" -> "); arrow != std::string_view::npos) {
    const auto link = plain_path(header.substr(0, arrow));
    const auto target = plain_path(header.substr(arrow + 4));
    if (!link || !target) return;
    fs::create_directories((root / *link).parent_path(), ec);
    fs::create_symlink(*target, root / *link, ec);
  } else if (header.ends_with('/')) {
    if (const auto dir = plain_path(header.substr(0, header.size() - 1))) fs::create_directories(root / *dir, ec);
  } else if (const auto file = plain_path(header)) {
    fs::create_directories((root / *file).parent_path(), ec);
    if (!fs::is_directory(root / *file, ec)) std::ofstream(root / *file, std::ios::binary) << content;
  }
}

void build_tree(const fs::path& root, std::string_view input) {
  std::size_t entries = 0;
  std::size_t at = input.starts_with("@@ ") ? 0 : input.find("\n@@ ");
  while (at != std::string_view::npos && entries++ < kMaxEntries) {
    if (input[at] == '\n') ++at;
    const std::size_t line_end = std::min(input.find('\n', at), input.size());
    const std::string_view header = input.substr(at + 3, line_end - at - 3);
    const std::size_t next = input.find("\n@@ ", line_end);
    const std::size_t content_start = std::min(line_end + 1, input.size());
    const std::size_t content_end = next == std::string_view::npos ? input.size() : next;
    make_entry(root, header, input.substr(content_start, std::max(content_start, content_end) - content_start));
    at = next;
  }
}

// A scratch directory per process under $TMPDIR, removed at exit (tests/fuzz/run
// also points $TMPDIR into build-fuzz/ and clears it); the tree lives in "t".
class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "korvane-fuzz-XXXXXX").string();
    require(::mkdtemp(pattern.data()) != nullptr, "a scratch directory can be made");
    dir_ = fs::canonical(pattern);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

const fs::path& scratch() {
  static const Scratch scratch;
  return scratch.dir();
}

bool normal_and_absolute(const fs::path& p) { return p.is_absolute() && p == p.lexically_normal(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path root = scratch() / "t";
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directory(root, ec);
  build_tree(root, korvane_fuzz::as_text(data, size));

  const auto indexes = discovery::find_index_files(root);
  if (indexes) {
    require(std::ranges::all_of(*indexes, normal_and_absolute), "index paths are absolute and normal");
    require(std::ranges::adjacent_find(*indexes, [](const fs::path& a, const fs::path& b) {
              return !korvane_spec::path::Less{}(a, b);
            }) == indexes->end(),
            "index paths are sorted and unique");
  }
  const auto files = discovery::all_spec_files(root);
  if (files) require(std::ranges::all_of(*files, normal_and_absolute), "spec file paths are absolute and normal");
  const auto again = discovery::all_spec_files(root);
  require(files.has_value() == again.has_value() && (!files || *files == *again), "a second pass finds the same");
  fs::remove_all(root, ec);
  return 0;
}
