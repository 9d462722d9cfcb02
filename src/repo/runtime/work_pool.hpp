// A few threads, started once, that run the parts of a job beside the thread
// that asks for it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace korvane_repo::work {

class Pool {
 public:
  // `helpers` threads besides each caller, started by the first job.
  explicit Pool(std::size_t helpers) : helpers_(helpers) {}
  // Waits for the helpers to end, their thread-local objects destroyed.
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // The threads that run a job: the helpers and the caller.
  std::size_t threads() const { return helpers_ + 1; }

  // Runs part(i) once for each i below `parts`, taken in index order by the
  // calling thread and the helpers, and returns when every part has. The
  // first exception a part throws is thrown here once all have ended. Jobs
  // of several callers share the helpers; each caller works on its own job
  // until it is done, so a job ends even when no helper is free.
  void run(std::size_t parts, const std::function<void(std::size_t)>& part);

  // Runs each(i) once for every i below `count`, as a few jobs' parts of
  // neighbouring indexes each.
  void for_each(std::size_t count, const std::function<void(std::size_t)>& each);

  // How many parts for_each cuts `count` items into: a few per thread, so
  // that threads that end early take more.
  std::size_t parts_for(std::size_t count) const;

  // The process's pool: as many threads as the hardware has, at most 8. It
  // is never destroyed (helpers may wait for work until the process ends);
  // a forked child starts helpers of its own.
  static Pool& shared();

 private:
  struct Job;

  void start();
  void serve();
  Job* waiting() const;
  void work_on(Job& job);
  static void before_fork();
  static void after_fork_in_parent();
  static void after_fork_in_child();

  std::size_t helpers_;
  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  std::vector<Job*> jobs_;
  std::size_t running_ = 0;  // helpers not yet left
  bool started_ = false;
  bool stopping_ = false;
};

}  // namespace korvane_repo::work
