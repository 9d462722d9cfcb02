// Reloading a running server's configuration when its file changes: inotify
// on the file's directory (so that saves by rename are seen), events of other
// files passed over, bursts debounced. Runs on a thread of its own.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "cli/error.hpp"
#include "cli/repo/database.hpp"
#include "cli/serve/config.hpp"
#include "cli/serve/provider.hpp"

namespace korvane::serve {

class ConfigWatcher {
 public:
  // Called on the watcher's thread with each configuration that loaded and
  // whose repositories opened; must hand the swap over and return at once.
  using Apply = std::function<void(ServerConfig, RepoMap)>;
  // Where warnings and the "config reloaded" line go.
  using Report = std::function<void(const std::string& line)>;

  // Watches the directory of `config` (its canonical path when there is one);
  // `running` is the configuration the server started with, whose start-only
  // settings a reload cannot change. Fails with "failed to create file
  // watcher" or "failed to watch {dir}".
  static cli::Result<std::unique_ptr<ConfigWatcher>> start(const repo::Path& config, ServerConfig running, Apply apply,
                                                           Report report);

  // Stops and joins the thread.
  ~ConfigWatcher();
  ConfigWatcher(const ConfigWatcher&) = delete;
  ConfigWatcher& operator=(const ConfigWatcher&) = delete;

  struct Key {
    explicit Key() = default;
  };
  ConfigWatcher(Key, int inotify, int wake) : inotify_(inotify), wake_(wake) {}

 private:
  void run(repo::Path config, ServerConfig running, Apply apply, Report report);

  int inotify_;
  int wake_;  // an eventfd that ends the loop
  std::thread thread_;
};

}  // namespace korvane::serve
