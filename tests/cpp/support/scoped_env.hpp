// Sets (or, with none, unsets) environment variables for one scope.
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace korvane::testing {

class ScopedEnv {
 public:
  using Values = std::map<std::string, std::optional<std::string>>;

  // Every old value is recorded before its variable is changed. The text is copied, because the
  // pointer from getenv may not survive a later setenv.
  explicit ScopedEnv(const Values& values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      // An empty optional records that the variable was unset, so the destructor removes it
      // instead of leaving an empty string.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      set(name, value);
    }
  }
  // A copy would restore the same variables a second time.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) set(name, value);
  }

 private:
  static void set(const std::string& name, const std::optional<std::string>& value) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  Values saved_;
};

}  // namespace korvane::testing
