/*
 * Brings a set of files into a directory tree in two phases, so that most failures show up before
 * a visible file changes. Preparing an Update walks from the root to each target, refuses what
 * stands in the way, and writes new texts to temporary files. apply then removes obsolete files,
 * clears emptied directories and renames the temporaries into place, in that order. The Update
 * owns its temporaries: moved_ counts those already renamed, and the destructor deletes the rest.
 * Paths are expected to have passed check_paths, since preparing does not repeat those tests.
 */
#include "cli/repo/tree_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <random>
#include <system_error>

namespace korvane::repo::tree_files {

namespace {

using below_root::Fd;
using below_root::Walk;

// The leading dot keeps these names apart from tree files, because check_path refuses a component
// that starts with one. is_temporary_name recognises the same three parts, so both must change
// together.
constexpr std::string_view kTempPrefix = ".korvane-";
constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::size_t kTempDigits = 8;

bool is_safe(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (true) {
    // Without a further slash the component runs to the end of the path. In "a/" the second
    // component is empty and the path is refused, as it is for "a//b".
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view component = path.substr(start, end - start);
    // The dot test covers "." and ".." as well as hidden names, so a path cannot climb out of the
    // root by its components.
    if (component.empty() || component.starts_with('.')) return false;
    if (end == path.size()) return true;
    start = end + 1;
  }
}

cli::Error write_error(cli::Error cause, const Path& target) {
  return std::move(cause).context(fmt::format("failed to write {}", target.string()));
}

cli::Error write_error(int code, const Path& target) { return write_error(below_root::system_error(code), target); }

// Joins the first `depth` directories: a, b, c with depth 2 give "a/b". `depth` must not exceed
// the number of directories.
std::string join(const std::vector<std::string>& dirs, std::size_t depth) {
  std::string path;
  for (std::size_t i = 0; i < depth; ++i) path += (i ? "/" : "") + dirs[i];
  return path;
}

std::string temp_name() {
  // The generator yields 32 bits, which fit in eight hex digits, and smaller numbers are padded:
  // 255 gives ".korvane-000000ff.tmp". Being thread_local, it is seeded once per thread and needs
  // no lock.
  thread_local std::mt19937 random{std::random_device{}()};
  return fmt::format("{}{:0{}x}{}", kTempPrefix, random(), kTempDigits, kTempSuffix);
}

// Whether the regular file `name` in `dir` holds exactly `text`.
bool holds(int dir, const std::string& name, std::string_view text) {
  Fd file(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  // Comparing the sizes first avoids reading a file that cannot match. A file that cannot be
  // opened counts as different, so it gets replaced.
  if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::size_t>(info.st_size) != text.size())
    return false;
  const auto bytes = korvane_xml::fd::read_all(file.get());
  return bytes && *bytes == text;
}

// A new temporary file in `dir` holding `text`, with `mode` when given; its name.
cli::Result<std::string> write_temp(int dir, std::string_view text, std::optional<mode_t> mode, const Path& target) {
  Fd fd;
  std::string name;
  for (int attempt = 0; fd.get() < 0 && attempt < 16; ++attempt) {
    name = temp_name();
    // O_EXCL makes the call fail on an existing name, a symbolic link included, so no present file
    // is overwritten. Only that collision is retried with a new name, up to 16 tries in all.
    fd = Fd(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() < 0 && errno != EEXIST) break;
  }
  if (fd.get() < 0) return std::unexpected(write_error(errno, target));
  // The rename later puts this new file in place of the old one, so the old permissions have to be
  // copied here. The mask drops the file type bits: 0100755 becomes 0755. If the mode cannot be
  // set, the text is not written.
  std::error_code failed = (mode && ::fchmod(fd.get(), *mode & 07777) != 0) ? korvane_xml::fd::last_error()
                                                                            : korvane_xml::fd::write_all(fd.get(), text);
  // Some file systems report a failed write only on close, so its result counts too, unless an
  // earlier error is already known.
  if (const std::error_code closed = fd.close(); !failed) failed = closed;
  if (failed) {
    ::unlinkat(dir, name.c_str(), 0);
    return std::unexpected(write_error(failed.value(), target));
  }
  return name;
}

struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirList = std::unique_ptr<DIR, CloseDir>;

// Whether the directory `name` in `dir` holds only directories and files of
// `obsolete` (`prefix` is its working-copy path).
bool holds_only(int dir, const std::string& name, const std::string& prefix, const std::set<std::string>& obsolete) {
  Fd opened(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (opened.get() < 0) return false;
  // fdopendir takes over the descriptor it is given and closedir closes it, so it gets a
  // duplicate; `opened` stays usable for the calls on the children.
  DirList listing(::fdopendir(::dup(opened.get())));
  if (!listing) return false;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string child = entry->d_name;
    if (child == "." || child == "..") continue;
    const std::string path = prefix + "/" + child;
    struct stat info {};
    if (::fstatat(opened.get(), child.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    // Child directories are searched in turn, and anything else, symbolic links included, must be
    // listed in `obsolete`. With a/b and a/c/d listed, directory a passes if it holds just these;
    // an extra a/e makes it fail. What cannot be examined also counts as a failure, so the
    // directory stays.
    if (S_ISDIR(info.st_mode) ? !holds_only(opened.get(), child, path, obsolete) : !obsolete.contains(path))
      return false;
  }
  return true;
}

// Removes the directory `name` in `dir` with the directories below it, which
// must be empty; failures are ignored.
void remove_empty_tree(int dir, const std::string& name) {
  Fd opened(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (opened.get() < 0) return;
  std::vector<std::string> children;
  // The names are collected and the listing closed before anything is removed, so the directory
  // does not change while it is being read.
  if (DirList listing(::fdopendir(::dup(opened.get()))); listing) {
    while (const dirent* entry = ::readdir(listing.get()))
      if (std::string_view(entry->d_name) != "." && std::string_view(entry->d_name) != "..")
        children.emplace_back(entry->d_name);
  }
  // For a file the call returns at once, because O_DIRECTORY refuses it. The file therefore
  // survives, and the directories above it stay as well, since AT_REMOVEDIR removes only empty
  // ones.
  for (const auto& child : children) remove_empty_tree(opened.get(), child);
  ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
}

}  // namespace

cli::Result<void> check_path(std::string_view path) {
  if (is_safe(path)) return {};
  return std::unexpected(cli::Error(fmt::format("unsafe path in tree: '{}'", path)));
}

cli::Result<void> check_paths(const std::vector<std::string>& paths) {
  // The set holds views into `paths`, which outlives it, so the strings are not copied.
  std::set<std::string_view> seen;
  for (const auto& path : paths) {
    if (auto checked = check_path(path); !checked) return checked;
    if (!seen.insert(path).second) return std::unexpected(cli::Error(fmt::format("duplicate path in tree: '{}'", path)));
  }
  // A file's path must not also be a directory of another file.
  for (std::string_view path : seen) {
    // Tests each leading directory of the path: for "a/b/c" first "a", then "a/b". If the tree
    // also has a file "a", the two cannot exist together.
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
      if (seen.contains(path.substr(0, slash)))
        return std::unexpected(cli::Error(
            fmt::format("path in tree is both a file and a directory: '{}' ('{}')", path.substr(0, slash), path)));
    }
  }
  return {};
}

bool is_temporary_name(std::string_view name) {
  // The length must be exactly 9 + 8 + 4 = 21, so the substring below covers precisely the digits.
  // Upper-case digits are refused, since temp_name writes lower-case ones.
  if (name.size() != kTempPrefix.size() + kTempDigits + kTempSuffix.size() || !name.starts_with(kTempPrefix) ||
      !name.ends_with(kTempSuffix))
    return false;
  const std::string_view digits = name.substr(kTempPrefix.size(), kTempDigits);
  return std::all_of(digits.begin(), digits.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

cli::Result<Update> Update::prepare(const Path& root, const std::vector<FileText>& files,
                                    const std::vector<std::string>& obsolete) {
  return make(root, files, obsolete, false);
}

cli::Result<void> Update::check(const Path& root, const std::vector<std::string>& paths,
                                const std::vector<std::string>& obsolete) {
  std::vector<FileText> files;
  files.reserve(paths.size());
  // The texts can stay empty because a dry run returns before a text is compared or written.
  for (const auto& path : paths) files.push_back({path, {}});
  auto update = make(root, files, obsolete, true);
  if (!update) return std::unexpected(std::move(update.error()));
  return {};
}

// Removals are prepared first because a new file may take the place of one that goes. If a later
// file fails, destroying `update` deletes the temporaries written so far.
cli::Result<Update> Update::make(const Path& root, const std::vector<FileText>& files,
                                 const std::vector<std::string>& obsolete, bool dry) {
  auto opened = below_root::Root::open(root);
  if (!opened) return std::unexpected(write_error(std::move(opened.error()), root));
  Update update(std::move(*opened), dry);
  for (const auto& path : obsolete)
    if (auto prepared = update.prepare_removal(path); !prepared) return std::unexpected(std::move(prepared.error()));
  // Built from the removals accepted above, not from `obsolete` itself: a listed path that is
  // missing or is a directory does not make way for anything.
  const std::set<std::string> gone(update.removals_.begin(), update.removals_.end());
  for (const auto& file : files)
    if (auto prepared = update.prepare_file(file, gone); !prepared) return std::unexpected(std::move(prepared.error()));
  return update;
}

cli::Result<void> Update::prepare_removal(const std::string& path) {
  const auto [dirs, name] = below_root::split(path);
  auto walked = root_.walk(dirs);
  if (!walked) return {};  // nothing that can be removed
  if (walked->stop == Walk::Stop::Outside)
    return std::unexpected(below_root::outside_error(root_.path(), dirs, walked->depth)
                               .context(fmt::format("failed to remove {}", (root_.path() / path).string())));
  struct stat info {};
  // The link itself is examined, not its target, so an obsolete symbolic link is removed as such.
  // A directory at the path is left out.
  if (walked->stop == Walk::Stop::None && ::fstatat(walked->dir.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      !S_ISDIR(info.st_mode))
    removals_.push_back(path);
  return {};
}

cli::Result<void> Update::prepare_file(const FileText& file, const std::set<std::string>& obsolete) {
  const Path target = root_.path() / file.path;
  const auto [dirs, name] = below_root::split(file.path);
  auto walked = root_.walk(dirs);
  if (!walked) return std::unexpected(write_error(std::move(walked.error()), target));
  switch (walked->stop) {
    case Walk::Stop::Outside:
      return std::unexpected(write_error(below_root::outside_error(root_.path(), dirs, walked->depth), target));
    case Walk::Stop::NotADirectory:  // a file the update removes may stand where a directory goes
      // `depth` directories were passed, so the next component is the one in the way. For
      // a/b/c.xml with a file at a/b, depth is 1 and "a/b" must be among the removals.
      if (!obsolete.contains(join(dirs, walked->depth + 1))) return std::unexpected(write_error(ENOTDIR, target));
      break;
    case Walk::Stop::Missing:
      break;
    case Walk::Stop::None: {
      const int dir = walked->dir.get();
      struct stat info {};
      std::optional<mode_t> mode;
      if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(info.st_mode)) {
          // A directory at the target is acceptable only if the removals leave nothing but
          // directories in it; apply then clears it before the rename.
          if (!holds_only(dir, name, file.path, obsolete)) return std::unexpected(write_error(EISDIR, target));
          dirs_in_the_way_.push_back(file.path);
        } else if (S_ISREG(info.st_mode)) {
          // A file that already holds the text is left alone and gets no pending entry. A dry run
          // stops here without reading it, since a regular file can be replaced either way.
          if (dry_ || holds(dir, name, file.text)) return {};
          mode = info.st_mode;
        }
      }
      if (dry_) return {};
      auto temp = write_temp(dir, file.text, mode, target);
      if (!temp) return std::unexpected(std::move(temp.error()));
      // The target's directory exists, so the temporary lies beside the target and the anchor is
      // the full number of directories.
      pending_.push_back({file.path, dirs.size(), std::move(*temp)});
      return {};
    }
  }
  if (dry_) return {};
  // Missing directories are not created yet, so the temporary goes into the deepest one reached.
  // For a/b/c.xml with only a present, it is written in a with anchor 1, and apply later creates
  // a/b and moves it there.
  auto temp = write_temp(walked->dir.get(), file.text, std::nullopt, target);
  if (!temp) return std::unexpected(std::move(temp.error()));
  pending_.push_back({file.path, walked->depth, std::move(*temp)});
  return {};
}

// The source is left without pending entries, so its destructor does not delete temporaries that
// now belong to the new object.
Update::Update(Update&& other) noexcept
    : root_(std::move(other.root_)),
      dry_(other.dry_),
      pending_(std::exchange(other.pending_, {})),
      moved_(std::exchange(other.moved_, 0)),
      removals_(std::exchange(other.removals_, {})),
      dirs_in_the_way_(std::exchange(other.dirs_in_the_way_, {})) {}

Update::~Update() { discard(); }

void Update::discard() {
  for (std::size_t i = moved_; i < pending_.size(); ++i) {
    const Pending& pending = pending_[i];
    auto dirs = below_root::split(pending.path).dirs;
    // A temporary lies in the first `anchor` directories of its path, not necessarily beside the
    // target, so the walk is cut to that depth.
    dirs.resize(pending.anchor);
    auto walked = root_.walk(dirs);
    if (walked && walked->stop == Walk::Stop::None) ::unlinkat(walked->dir.get(), pending.temp.c_str(), 0);
  }
  pending_.clear();
  moved_ = 0;
}

cli::Result<void> Update::apply() {
  // These have to go first: an obsolete file a must be gone before a directory a can be made for
  // a/b. The type is checked again because the tree may have changed since preparing. A failed
  // removal is not reported here.
  for (const auto& path : removals_) {
    const auto [dirs, name] = below_root::split(path);
    auto walked = root_.walk(dirs);
    struct stat info {};
    if (walked && walked->stop == Walk::Stop::None &&
        ::fstatat(walked->dir.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(info.st_mode))
      ::unlinkat(walked->dir.get(), name.c_str(), 0);
  }
  // This follows the removals because only empty directories are deleted. If something is left in
  // one, it stays, and the rename onto it fails below.
  for (const auto& path : dirs_in_the_way_) {
    const auto [dirs, name] = below_root::split(path);
    if (auto walked = root_.walk(dirs); walked && walked->stop == Walk::Stop::None)
      remove_empty_tree(walked->dir.get(), name);
  }
  // moved_ advances only after a successful rename, so on an early return the destructor deletes
  // exactly the temporaries not yet moved.
  for (; moved_ < pending_.size(); ++moved_) {
    const Pending& next = pending_[moved_];
    const Path target = root_.path() / next.path;
    const auto [dirs, name] = below_root::split(next.path);
    auto moved = [&]() -> cli::Result<void> {
      auto parent = root_.make_dirs(dirs);
      if (!parent) return std::unexpected(std::move(parent.error()));
      // The temporary's directory is looked up again from the root; if it has gone since
      // preparing, that is reported as ENOENT.
      auto anchor = root_.walk(std::vector<std::string>(dirs.begin(), dirs.begin() + next.anchor));
      if (!anchor) return std::unexpected(std::move(anchor.error()));
      if (anchor->stop != Walk::Stop::None) return std::unexpected(below_root::system_error(ENOENT));
      // The rename replaces an existing file in one step, so a reader sees either the old text or
      // the new one.
      if (::renameat(anchor->dir.get(), next.temp.c_str(), parent->get(), name.c_str()) != 0)
        return std::unexpected(below_root::system_error(errno));
      return {};
    }();
    if (!moved) {
      auto error = write_error(std::move(moved.error()), target);
      // If the third of five pending files fails, the error says 2 of 5 files were replaced. Files
      // that already matched are not counted, and replaced ones are not rolled back.
      if (moved_ > 0)
        error = std::move(error).context(
            fmt::format("working copy partly updated: {} of {} files replaced", moved_, pending_.size()));
      return std::unexpected(std::move(error));
    }
  }
  return {};
}

cli::Result<void> write_files(const Path& root, const std::vector<FileText>& files) {
  // With no obsolete files, a file where a directory is needed is an error, and a directory at a
  // target is accepted only if it holds nothing but directories.
  auto update = Update::prepare(root, files, {});
  if (!update) return std::unexpected(std::move(update.error()));
  return update->apply();
}

}  // namespace korvane::repo::tree_files
