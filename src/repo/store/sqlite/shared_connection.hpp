// The SQLite store's connection, shared by the store and its transactions and
// guarded by one blocking mutex.
#pragma once

#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "repo/store/sqlite/connection.hpp"
#include "repo/store/sqlite/texts.hpp"

namespace korvane_repo::store::sqlite {

// One connection behind a blocking mutex. An operation that unwinds while
// holding the mutex poisons it: every later operation fails with "poisoned
// lock: another task failed inside" and touches nothing.
class SharedConnection {
 public:
  explicit SharedConnection(Connection conn) : conn_(std::move(conn)) {}

  // Runs `work(Connection&)` under the lock; `work` returns a Result and must
  // not suspend.
  template <typename Work>
  auto with(Work&& work) -> decltype(work(std::declval<Connection&>()));

 private:
  class PoisonOnUnwind;

  std::mutex mutex_;
  bool poisoned_ = false;
  Connection conn_;
};

class SharedConnection::PoisonOnUnwind {
 public:
  explicit PoisonOnUnwind(bool& poisoned) : poisoned_(poisoned), unwinding_(std::uncaught_exceptions()) {}
  PoisonOnUnwind(const PoisonOnUnwind&) = delete;
  PoisonOnUnwind& operator=(const PoisonOnUnwind&) = delete;
  ~PoisonOnUnwind() {
    if (std::uncaught_exceptions() > unwinding_) poisoned_ = true;
  }

 private:
  bool& poisoned_;
  int unwinding_;
};

template <typename Work>
auto SharedConnection::with(Work&& work) -> decltype(work(std::declval<Connection&>())) {
  std::lock_guard lock(mutex_);
  if (poisoned_) return std::unexpected(error::Error::storage(std::string(texts::kPoisonedLock)));
  PoisonOnUnwind guard(poisoned_);
  return work(conn_);
}

}  // namespace korvane_repo::store::sqlite
