#include "cli/serve/watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <cerrno>
#include <filesystem>


namespace korvane::serve {

namespace {

constexpr int kDebounceMs = 200;
// A file written in place is seen once it is closed, not at each write: a
// repository beside the configuration writes often and never closes.
constexpr std::uint32_t kEvents = IN_CREATE | IN_DELETE | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                  IN_DELETE_SELF | IN_MOVE_SELF;

cli::Error system_error(std::string context) {
  return cli::Error(std::generic_category().message(errno)).context(std::move(context));
}

// Drains whatever inotify has queued; true when an event names `file` or the
// watched directory itself (moved or deleted). Other files' events are passed
// over: the repositories may live beside the configuration, and opening them
// at each reload would otherwise trigger the next reload.
bool drain(int fd, const std::string& file) {
  alignas(inotify_event) std::array<char, 4096> buffer;
  bool relevant = false;
  ssize_t length;
  while ((length = ::read(fd, buffer.data(), buffer.size())) > 0) {
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
      if (event->len == 0 || file == event->name) relevant = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return relevant;
}

}  // namespace

cli::Result<std::unique_ptr<ConfigWatcher>> ConfigWatcher::start(const repo::Path& config, ServerConfig running,
                                                                 Apply apply, Report report) {
  std::error_code ec;
  repo::Path path = std::filesystem::canonical(config, ec);
  if (ec) path = config;
  repo::Path dir = path.parent_path();
  if (dir.empty()) dir = ".";

  const int inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify < 0) return std::unexpected(system_error("failed to create file watcher"));
  const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    auto error = system_error("failed to create file watcher");
    ::close(inotify);
    return std::unexpected(std::move(error));
  }
  auto watcher = std::make_unique<ConfigWatcher>(Key(), inotify, wake);
  if (::inotify_add_watch(inotify, dir.c_str(), kEvents) < 0)
    return std::unexpected(system_error(fmt::format("failed to watch {}", dir.string())));
  watcher->thread_ = std::thread(&ConfigWatcher::run, watcher.get(), std::move(path), std::move(running),
                                 std::move(apply), std::move(report));
  return watcher;
}

ConfigWatcher::~ConfigWatcher() {
  const std::uint64_t one = 1;
  if (::write(wake_, &one, sizeof one) < 0) {
  }
  if (thread_.joinable()) thread_.join();
  ::close(inotify_);
  ::close(wake_);
}

void ConfigWatcher::run(repo::Path config, ServerConfig running, Apply apply, Report report) {
  const std::string name = config.filename().string();
  std::array<pollfd, 2> fds{pollfd{inotify_, POLLIN, 0}, pollfd{wake_, POLLIN, 0}};
  // Waits for an event or the end; false at the end. With a timeout, false also when it passes.
  auto wait = [&](int timeout_ms, bool& ended) {
    while (true) {
      const int ready = ::poll(fds.data(), fds.size(), timeout_ms);
      if (ready < 0 && errno == EINTR) continue;
      if (fds[1].revents != 0) ended = true;
      if (ended || ready <= 0) return false;
      if (drain(inotify_, name)) return true;
    }
  };
  bool ended = false;
  while (wait(-1, ended)) {
    while (wait(kDebounceMs, ended)) {
    }
    if (ended) return;
    auto loaded = load_config(config);
    if (!loaded) {
      report(fmt::format("warning: could not parse config (keeping old): {}", loaded.error().outermost()));
      continue;
    }
    auto repos = build_repos(*loaded);
    if (!repos) {
      report(fmt::format("warning: config reload failed (keeping old): {}", repos.error().outermost()));
      continue;
    }
    const std::size_t count = loaded->repos.size();
    const auto restart = start_only_changes(running, *loaded);
    apply(std::move(*loaded), std::move(*repos));
    report(fmt::format("config reloaded: {} repo(s)", count));
    if (!restart.empty())
      report(fmt::format("warning: changed settings read only at start ({}): restart the server to apply them",
                         fmt::join(restart, ", ")));
  }
}

}  // namespace korvane::serve
