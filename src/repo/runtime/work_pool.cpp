#include "repo/runtime/work_pool.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>

#include <pthread.h>

namespace korvane_repo::work {

namespace {

constexpr std::size_t kPartsPerThread = 8;

// The process's pool, once made.
Pool* shared_pool = nullptr;

}  // namespace

struct Pool::Job {
  std::size_t parts;
  const std::function<void(std::size_t)>& part;
  std::atomic<std::size_t> next{0};
  std::size_t done = 0;     // parts ended; under the mutex
  std::size_t helping = 0;  // helpers working on it; under the mutex
  std::exception_ptr failure;
};

Pool::~Pool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  finished_.wait(lock, [this] { return running_ == 0; });
}

Pool& Pool::shared() {
  static Pool& pool = []() -> Pool& {
    shared_pool = std::make_unique<Pool>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u) - 1).release();
    pthread_atfork(&Pool::before_fork, &Pool::after_fork_in_parent, &Pool::after_fork_in_child);
    return *shared_pool;
  }();
  return pool;
}

// Holding the mutex across fork keeps the child's copy of it free of other threads' locks.
void Pool::before_fork() { shared_pool->mutex_.lock(); }

void Pool::after_fork_in_parent() { shared_pool->mutex_.unlock(); }

// The child has none of the parent's threads: its first job starts its own.
// Its condition variables are made anew: the parent's helpers were waiting on
// them, and a notify would wait for those waiters, which the child lacks, to wake.
void Pool::after_fork_in_child() {
  std::construct_at(&shared_pool->wake_);
  std::construct_at(&shared_pool->finished_);
  shared_pool->jobs_.clear();
  shared_pool->running_ = 0;
  shared_pool->started_ = false;
  shared_pool->mutex_.unlock();
}

// Under the mutex. A helper that cannot be started leaves its work to the others.
void Pool::start() {
  started_ = true;
  try {
    for (std::size_t i = 0; i < helpers_; ++i) {
      std::thread(&Pool::serve, this).detach();
      ++running_;
    }
  } catch (const std::system_error&) {
  }
}

// Under the mutex: the first job with parts nobody took yet.
Pool::Job* Pool::waiting() const {
  for (Job* job : jobs_)
    if (job->next.load() < job->parts) return job;
  return nullptr;
}

void Pool::work_on(Job& job) {
  for (std::size_t i; (i = job.next.fetch_add(1)) < job.parts;) {
    std::exception_ptr failure;
    try {
      job.part(i);
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard lock(mutex_);
    if (failure && !job.failure) job.failure = failure;
    if (++job.done == job.parts) finished_.notify_all();
  }
}

void Pool::serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // The job the wait found: a second look could find its parts taken since
    // (helpers take them without the mutex), while this one stays listed.
    Job* job = nullptr;
    wake_.wait(lock, [this, &job] { return stopping_ || (job = waiting()) != nullptr; });
    if (stopping_) {
      // The pool may go once this thread's thread-local objects have: what
      // the process does next (its exit) must not run beside their destructors.
      --running_;
      std::notify_all_at_thread_exit(finished_, std::move(lock));
      return;
    }
    ++job->helping;
    lock.unlock();
    work_on(*job);
    lock.lock();
    if (--job->helping == 0) finished_.notify_all();
  }
}

void Pool::run(std::size_t parts, const std::function<void(std::size_t)>& part) {
  if (parts == 0) return;
  Job job{.parts = parts, .part = part};
  {
    std::lock_guard lock(mutex_);
    if (!started_) start();
    jobs_.push_back(&job);
  }
  wake_.notify_all();
  work_on(job);
  std::unique_lock lock(mutex_);
  std::erase(jobs_, &job);
  finished_.wait(lock, [&job] { return job.done == job.parts && job.helping == 0; });
  if (job.failure) std::rethrow_exception(job.failure);
}

std::size_t Pool::parts_for(std::size_t count) const { return std::min(count, threads() * kPartsPerThread); }

void Pool::for_each(std::size_t count, const std::function<void(std::size_t)>& each) {
  const std::size_t parts = parts_for(count);
  run(parts, [&](std::size_t part) {
    for (std::size_t i = count * part / parts; i < count * (part + 1) / parts; ++i) each(i);
  });
}

}  // namespace korvane_repo::work
