#include "cli/repo/tree_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <system_error>

namespace korvane::repo::tree_files {

namespace {

namespace fs = std::filesystem;

bool is_drive_prefix(std::string_view component) {
  return component.size() >= 2 && component[1] == ':' &&
         ((component[0] >= 'A' && component[0] <= 'Z') || (component[0] >= 'a' && component[0] <= 'z'));
}

bool is_safe(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) return false;
  if (is_drive_prefix(path)) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view component = path.substr(start, end - start);
    if (component.empty() || component == "." || component == "..") return false;
    if (end == path.size()) return true;
    start = end + 1;
  }
}

cli::Error system_error(int code, const Path& target) {
  return cli::Error(std::generic_category().message(code)).context(fmt::format("failed to write {}", target.string()));
}

// A temporary file beside `target` holding `text`, with the mode the target
// has (or a new file's mode when there is none).
class TempFile {
 public:
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  TempFile(TempFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  static cli::Result<TempFile> write(const Path& target, std::string_view text) {
    TempFile temp;
    int fd = -1;
    std::random_device random;
    for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
      temp.path_ = target.parent_path() / fmt::format(".{}.{:08x}.tmp", target.filename().string(), random());
      fd = ::open(temp.path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
      const int code = errno;
      temp.path_.clear();
      return std::unexpected(system_error(code, target));
    }
    const int code = fill(fd, target, text);
    if (::close(fd) != 0 && code == 0) return std::unexpected(system_error(errno, target));
    if (code != 0) return std::unexpected(system_error(code, target));
    return temp;
  }

  // Moves the file over `target`; afterwards this owns nothing.
  int rename_to(const Path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) return errno;
    path_.clear();
    return 0;
  }

 private:
  static int fill(int fd, const Path& target, std::string_view text) {
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
        ::fchmod(fd, existing.st_mode & 07777) != 0)
      return errno;
    while (!text.empty()) {
      const ssize_t written = ::write(fd, text.data(), text.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      text.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
  }

  Path path_;
};

// The repository database and SQLite's files beside it (journal, WAL): a tree
// entry there would be written over the repository itself.
bool is_database_file(std::string_view path) {
  return path == kDatabaseName || (path.starts_with(kDatabaseName) && path[kDatabaseName.size()] == '-');
}

}  // namespace

cli::Result<void> check_path(std::string_view path) {
  if (is_safe(path) && !is_database_file(path)) return {};
  return std::unexpected(cli::Error(fmt::format("unsafe path in tree: '{}'", path)));
}

cli::Result<void> check_paths(const std::vector<std::string>& paths) {
  std::set<std::string_view> seen;
  for (const auto& path : paths) {
    if (auto checked = check_path(path); !checked) return checked;
    if (!seen.insert(path).second) return std::unexpected(cli::Error(fmt::format("duplicate path in tree: '{}'", path)));
  }
  // A file's path must not also be a directory of another file.
  for (std::string_view path : seen) {
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
      if (seen.contains(path.substr(0, slash)))
        return std::unexpected(cli::Error(
            fmt::format("path in tree is both a file and a directory: '{}' ('{}')", path.substr(0, slash), path)));
    }
  }
  return {};
}

cli::Result<void> write_files(const Path& root, const std::vector<FileText>& files) {
  std::vector<TempFile> temps;
  temps.reserve(files.size());
  for (const auto& file : files) {
    const Path target = root / file.path;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(system_error(ec.value(), target));
    if (fs::is_directory(fs::symlink_status(target, ec))) return std::unexpected(system_error(EISDIR, target));
    auto temp = TempFile::write(target, file.text);
    if (!temp) return std::unexpected(std::move(temp.error()));
    temps.push_back(std::move(*temp));
  }
  for (std::size_t i = 0; i < temps.size(); ++i) {
    const Path target = root / files[i].path;
    if (const int code = temps[i].rename_to(target); code != 0) {
      auto error = system_error(code, target);
      if (i > 0) error = std::move(error).context(fmt::format("working copy partly updated: {} of {} files replaced", i, temps.size()));
      return std::unexpected(std::move(error));
    }
  }
  return {};
}

void remove_files(const Path& root, const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    std::error_code ec;
    const Path target = root / path;
    if (fs::exists(fs::symlink_status(target, ec)) && !fs::is_directory(fs::symlink_status(target, ec)))
      fs::remove(target, ec);
  }
}

}  // namespace korvane::repo::tree_files
