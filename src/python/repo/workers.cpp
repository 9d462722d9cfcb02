#include "python/repo/workers.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace korvane_py::repo::workers {

namespace {

// How long a worker waits for its next task before it ends.
constexpr auto kIdle = std::chrono::seconds(10);

class Pool {
 public:
  void submit(Task task) {
    std::unique_lock lock(mutex_);
    if (tasks_.size() >= idle_) {
      // No idle worker is left for it: a new one starts with it (and if none
      // can start, the task is dropped here, never run).
      lock.unlock();
      std::thread([this, first = std::move(task)]() mutable { serve(std::move(first)); }).detach();
      return;
    }
    tasks_.push_back(std::move(task));
    lock.unlock();
    wake_.notify_one();
  }

 private:
  void serve(Task first) {
    first();
    first = nullptr;
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      const bool woken = wake_.wait_for(lock, kIdle, [this] { return !tasks_.empty(); });
      --idle_;
      if (!woken) return;
      Task task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      task = nullptr;
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  std::size_t idle_ = 0;  // workers waiting for a task
};

// Never destroyed: detached workers may still wait on it when the process
// ends, and a forked child leaves the parent's behind.
std::atomic<Pool*> current{std::make_unique<Pool>().release()};

}  // namespace

void submit(Task task) { current.load()->submit(std::move(task)); }

void forget() { current.store(std::make_unique<Pool>().release()); }

}  // namespace korvane_py::repo::workers
