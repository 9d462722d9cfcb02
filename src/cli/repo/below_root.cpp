/*
 * Walks directory components down from a root with openat, so each step starts from a descriptor
 * already held and not from a path that may be renamed meanwhile. walk and make_dirs both run
 * enter and differ in whether missing directories are created. A component that turns out to be a
 * link goes to follow_link, which admits it or names the reason to stop. An expected stop travels
 * as a value in Walk, while a system failure is an error.
 */
#include "cli/repo/below_root.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <system_error>

namespace korvane::repo::below_root {

namespace {

// Leaves out O_NOFOLLOW because follow_link has to open through a link; enter adds it for its own
// opens.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Inode numbers repeat across file systems, so the device must match too.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

// "a/b/c.xml" gives dirs {"a", "b"} and name "c.xml"; a path without a slash gives no dirs, and
// one ending in a slash an empty name.
Split split(std::string_view path) {
  Split parts;
  std::size_t start = 0;
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', start)) {
    parts.dirs.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  parts.name = path.substr(start);
  return parts;
}

cli::Error system_error(int code) { return cli::Error(std::generic_category().message(code)); }

// Compares whole components, so "/w/repo2" is not within "/w/repo" although the string is a
// prefix. An empty component, as a trailing slash yields, ends the outer path.
bool lies_within(const Path& outer, const Path& inner) {
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end() && !o->empty(); ++o, ++i) {
    if (i == inner.end() || *o != *i) return false;
  }
  return true;
}

// Root::open reads errno after a failure, so nothing on that path may overwrite it.
std::optional<Path> resolved(const Path& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return Path(real.get());
}

// `depth` is the index of the offending component, so it is included: dirs {a, b, c} with depth 1
// shows root/a/b.
cli::Error outside_error(const Path& root, const std::vector<std::string>& dirs, std::size_t depth) {
  Path shown = root;
  for (std::size_t i = 0; i <= depth && i < dirs.size(); ++i) shown /= dirs[i];
  return cli::Error(fmt::format("{} is outside the repository", shown.string()));
}

cli::Result<Root> Root::open(const Path& root) {
  auto real = resolved(root);
  if (!real) return std::unexpected(system_error(errno));
  return Root(root, std::move(*real));
}

cli::Result<Walk> Root::walk(const std::vector<std::string>& dirs) const { return enter(dirs, false); }

cli::Result<Fd> Root::make_dirs(const std::vector<std::string>& dirs) const {
  auto walked = enter(dirs, true);
  if (!walked) return std::unexpected(std::move(walked.error()));
  if (walked->stop == Walk::Stop::Outside) return std::unexpected(outside_error(root_, dirs, walked->depth));
  if (walked->stop != Walk::Stop::None) return std::unexpected(system_error(ENOTDIR));
  return std::move(walked->dir);
}

cli::Result<Walk> Root::enter(const std::vector<std::string>& dirs, bool create) const {
  Walk walk{Fd(::open(root_.c_str(), kDirFlags)), 0, Walk::Stop::None};
  if (walk.dir.get() < 0) return std::unexpected(system_error(errno));
  for (; walk.depth < dirs.size(); ++walk.depth) {
    const char* name = dirs[walk.depth].c_str();
    Fd next(::openat(walk.dir.get(), name, kDirFlags | O_NOFOLLOW));
    if (next.get() < 0 && errno == ENOENT && create) {
      // EEXIST is no failure: someone else may have made the entry since the first open, and the
      // second open decides whether it is a usable directory.
      if (::mkdirat(walk.dir.get(), name, 0777) != 0 && errno != EEXIST) return std::unexpected(system_error(errno));
      next = Fd(::openat(walk.dir.get(), name, kDirFlags | O_NOFOLLOW));
    }
    if (next.get() < 0) {
      // Saved at once, since the calls below may change errno.
      const int code = errno;
      struct stat info {};
      if (code == ENOENT) {
        walk.stop = Walk::Stop::Missing;
        return walk;
      }
      // A link refused by O_NOFOLLOW and a plain file can give the same code here, so fstatat,
      // which does not follow the link, tells them apart.
      if (code != ELOOP && code != ENOTDIR) return std::unexpected(system_error(code));
      if (::fstatat(walk.dir.get(), name, &info, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(system_error(errno));
      if (!S_ISLNK(info.st_mode)) {
        walk.stop = Walk::Stop::NotADirectory;
        return walk;
      }
      auto stop = follow_link(walk.dir.get(), dirs, walk.depth, next);
      if (!stop) return std::unexpected(std::move(stop.error()));
      if (*stop != Walk::Stop::None) {
        walk.stop = *stop;
        return walk;
      }
    }
    walk.dir = std::move(next);
  }
  return walk;
}

// Opens into `into` the directory that the link dirs[depth] leads to, when
// it leads to one below the root. Where it lies is read from the opened
// directory: the path the link resolves to must name that very directory.
cli::Result<Walk::Stop> Root::follow_link(int parent, const std::vector<std::string>& dirs, std::size_t depth,
                                          Fd& into) const {
  Path shown = root_;
  for (std::size_t i = 0; i <= depth; ++i) shown /= dirs[i];
  Fd target(::openat(parent, dirs[depth].c_str(), kDirFlags));
  // Kept before resolved() runs, which may set errno itself.
  const int code = errno;
  auto where = resolved(shown);
  // Tested before the failed open is looked at, so a link leading out of the root is Outside even
  // when its target is no directory.
  if (where && !lies_within(real_root_, *where)) return Walk::Stop::Outside;
  if (target.get() < 0) {
    if (code == ENOTDIR || code == ENOENT) return Walk::Stop::NotADirectory;  // a link to no directory
    return std::unexpected(system_error(code));
  }
  struct stat opened {};
  struct stat named {};
  if (!where || ::fstat(target.get(), &opened) != 0 || ::stat(where->c_str(), &named) != 0 || !same_file(opened, named))
    return Walk::Stop::Outside;  // it moved while being opened
  into = std::move(target);
  return Walk::Stop::None;
}

}  // namespace korvane::repo::below_root
