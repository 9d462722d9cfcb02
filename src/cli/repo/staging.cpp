/*
 * Turns paths given by the user into the keys used in the repository's tables, lists the files of
 * a working copy, and reads or hashes one of them. Containment is decided in two ways: path_below
 * compares path text without touching the disk, while Scanner resolves links and compares real
 * locations. A scan goes from start to walk, entries and entry, which calls walk again for each
 * subdirectory, and its results gather in one Scan that is moved out at the end. The key made by
 * working_copy_path can be the same for two file names, so code that stores or deletes by key asks
 * unstorable_name as well.
 */
#include "cli/repo/staging.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "cli/files.hpp"
#include "cli/repo/below_root.hpp"
#include "repo/documents/import.hpp"
#include "xml/utf8.hpp"

namespace korvane::repo::staging {

namespace {

namespace fs = std::filesystem;

// The directories on the walk's current path: a directory met again below
// itself is a cycle; one reached again by another path is walked again.
using OnPath = std::set<std::pair<dev_t, ino_t>>;

// Used for one scan: start, then take, which moves the result out. Paths are recorded as they were
// reached, not as they resolve, so a file behind an inner link keeps the link's name.
class Scanner {
 public:
  // The root is resolved once because link targets are compared in resolved form; when that fails
  // its lexical form stands in.
  explicit Scanner(const Path& root) : real_root_(below_root::resolved(root).value_or(root.lexically_normal())) {}

  cli::Result<void> start(const Path& dir) {
    const auto real = below_root::resolved(dir);
    if (real && !below_root::lies_within(real_root_, *real)) {
      scan_.links_out.push_back(dir);
      return {};
    }
    // `dir` may lie deep below the root, so its resolved path is tested for a repository further
    // up as well. entry() needs only holds_repository for a plain directory, since the walk came
    // down through its parents.
    if (real ? inside_nested_repository(real_root_, *real) : holds_repository(dir)) return {};
    return walk(dir);
  }

  Scan take() { return std::move(scan_); }

 private:
  cli::Result<void> walk(const Path& dir) {
    struct stat info {};
    // When stat fails there is no identity to record, and opening the directory in entries()
    // reports the cause.
    if (::stat(dir.c_str(), &info) != 0) return entries(dir);
    const std::pair<dev_t, ino_t> id{info.st_dev, info.st_ino};
    // A link "a/loop" back to "a" has the device and inode already in the set, so it ends here as
    // a success with nothing listed. The id is erased after the listing, which lets a second path
    // to the same directory list it again.
    if (!on_path_.insert(id).second) return {};
    auto listed = entries(dir);
    on_path_.erase(id);
    return listed;
  }

  cli::Result<void> entries(const Path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return std::unexpected(cli::Error(ec.message()).context("failed to read directory"));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return std::unexpected(cli::Error(ec.message()).context("failed to read dir entry"));
      if (auto r = entry(it->path()); !r) return r;
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops just as after
    // a full listing; `ec` tells the two apart.
    if (ec) return std::unexpected(cli::Error(ec.message()).context("failed to read dir entry"));
    return {};
  }

  cli::Result<void> entry(const Path& path) {
    // This also keeps the repository's own ".korvane.db" out of the scan.
    if (path.filename().string().starts_with('.')) return {};
    std::error_code kind_ec;
    if (fs::is_symlink(fs::symlink_status(path, kind_ec))) {
      // Into another repository inside this one is out of it too.
      const auto target = below_root::resolved(path);
      if (target && (!below_root::lies_within(real_root_, *target) || inside_nested_repository(real_root_, *target))) {
        scan_.links_out.push_back(path);
        return {};
      }
    }
    // Unlike symlink_status above, this follows a link, so one that leads inside counts as what it
    // points to. Pipes, sockets and other special files match neither test and are left out.
    const auto status = fs::status(path, kind_ec);
    if (fs::is_directory(status)) return holds_repository(path) ? cli::Result<void>{} : walk(path);
    if (fs::is_regular_file(status)) scan_.files.push_back(path);
    return {};
  }

  Path real_root_;
  Scan scan_;
  OnPath on_path_;
};

}  // namespace

Path full_path(const Path& cwd, const Path& arg) { return arg.is_absolute() ? arg : cwd / arg; }

namespace {

// `full` below `root`, both made lexically normal; none when it does not lie
// strictly inside `root`.
std::optional<Path> path_below(const Path& root, const Path& full) {
  // Whole components are compared, not characters: with root "/w/repo", "/w/repo/a/../b.xml" gives
  // "b.xml", while "/w/repo2/b.xml" fails because "repo2" is not "repo". A root written with a
  // trailing slash ends in an empty component, where the loop stops.
  const Path base = root.lexically_normal();
  const Path target = full.lexically_normal();
  auto b = base.begin();
  auto t = target.begin();
  for (; b != base.end() && !b->empty(); ++b, ++t) {
    if (t == target.end() || *b != *t) return std::nullopt;
  }
  Path rest;
  for (; t != target.end(); ++t) {
    // Normal form keeps ".." only at the front of a relative path, so this catches a path that
    // climbs further than a relative root, such as "../../x" against "..".
    if (*t == "..") return std::nullopt;
    // Appending an empty component would add a trailing slash; skipping it makes "dir/" and "dir"
    // the same path.
    if (!t->empty()) rest /= *t;
  }
  if (rest.empty()) return std::nullopt;  // the root itself is no file of the working copy
  return rest;
}

}  // namespace

std::optional<std::string> working_copy_path(const Path& root, const Path& full) {
  const auto rest = path_below(root, full);
  if (!rest) return std::nullopt;
  std::string text = korvane_xml::utf8::decode_lossy(rest->generic_string());
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

std::optional<std::string> unstorable_name(const Path& root, const Path& full) {
  const auto rest = path_below(root, full);
  if (!rest) return std::nullopt;
  // The raw name is examined, before working_copy_path replaces bad bytes and backslashes and so
  // hides them.
  const std::string name = rest->generic_string();
  if (korvane_xml::utf8::validation_error(name)) return "its name is not valid UTF-8";
  if (name.find('\\') != std::string::npos) return "its name holds a backslash";
  if (auto c = korvane_xml::utf8::first_non_xml_char(name))
    return fmt::format("its name holds U+{:04X}, which cannot be stored", static_cast<std::uint32_t>(*c));
  return std::nullopt;
}

cli::Result<std::string> require_working_copy_path(const Path& root, const Path& full) {
  auto path = working_copy_path(root, full);
  if (!path) return std::unexpected(cli::Error(fmt::format("{} is outside the repository", full.string())));
  return *path;
}

// No extension is tested, so every regular file the walk reaches is listed, whatever its name.
cli::Result<Scan> collect_xml_files(const Path& root, const Path& dir) {
  Scanner scanner(root);
  if (auto r = scanner.start(dir); !r) return std::unexpected(std::move(r.error()));
  return scanner.take();
}

cli::Result<std::string> read_utf8(const Path& file) {
  const std::string failure = fmt::format("failed to read {}", file.string());
  auto text = cli::files::read_regular(file);
  if (!text && text.error() == std::errc::invalid_argument)
    return std::unexpected(cli::Error(fmt::format("not a regular file: {}", file.string())));
  if (!text) return std::unexpected(cli::Error(text.error().message()).context(failure));
  if (auto bad = korvane_xml::utf8::validation_error(*text)) return std::unexpected(cli::Error(*bad).context(failure));
  return std::move(*text);
}

namespace {

// Only the document's hash is wanted: its objects are dropped as they are made.
class Dropped final : public korvane_repo::import::ObjectSink {
 public:
  void take(const ContentHash&, korvane_repo::object::Object) override {}
  void restart() override {}
};

}  // namespace

// Each failure becomes an empty result without a cause, so a caller comparing it with a recorded
// hash sees a difference.
std::optional<ContentHash> document_hash(const Path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::status(file, ec))) return std::nullopt;  // a pipe would block
  auto text = read_utf8(file);
  if (!text) return std::nullopt;
  Dropped dropped;
  auto imported = korvane_repo::import::prepare_import_into(*text, dropped);
  if (!imported) return std::nullopt;
  return imported->document;
}

}  // namespace korvane::repo::staging
