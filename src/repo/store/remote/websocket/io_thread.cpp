/*
 * Runs an io_context on a detached thread and counts such threads so that process exit can wait
 * for them. start() makes the work guard before the thread runs, or run() could return at once.
 * Destroying the IoThread drops the guard without joining.
 */
#include "repo/store/remote/websocket/io_thread.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <system_error>
#include <thread>

#include <openssl/ssl.h>

namespace korvane_repo::store::remote::websocket::detail {

namespace {

// The I/O threads still running. Its destructor, at exit, waits for them
// (bounded): made after OpenSSL's own exit handler, it runs before it.
class Running {
 public:
  void enter() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void leave() {
    std::lock_guard lock(mutex_);
    --count_;
    // Notified under the lock, so the destructor cannot finish while this call still uses the
    // condition variable.
    ended_.notify_all();
  }
  ~Running() {
    std::unique_lock lock(mutex_);
    ended_.wait_for(lock, std::chrono::seconds(3), [this] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  std::size_t count_ = 0;
};

Running& running() {
  OPENSSL_init_ssl(0, nullptr);
  static Running threads;
  return threads;
}

}  // namespace

IoThread::IoThread(std::shared_ptr<boost::asio::io_context> context)
    : context_(std::move(context)), open_(context_->get_executor()) {}

error::Result<IoThread> IoThread::start() {
  auto context = std::make_shared<boost::asio::io_context>(1);
  IoThread io(context);
  Running& threads = running();
  // Counted before the thread exists, so its leave() cannot come first and wrap the count below
  // zero.
  threads.enter();
  try {
    std::thread([context = std::move(context), &threads]() mutable {
      context->run();
      // Dropped before leave(), so exit does not stop waiting while this thread may still be
      // destroying the context.
      context.reset();
      threads.leave();
    }).detach();
  } catch (const std::system_error& e) {
    threads.leave();
    return std::unexpected(error::Error::storage(e.what()));
  }
  return io;
}

IoThread::~IoThread() { open_.reset(); }

}  // namespace korvane_repo::store::remote::websocket::detail
