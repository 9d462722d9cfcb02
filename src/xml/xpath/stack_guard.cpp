#include "xml/xpath/stack_guard.hpp"

#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <new>

#include "xml/sanitizers.hpp"
#include "xml/xpath/error.hpp"
#include "xml/xpath/memory_budget.hpp"

#ifdef KORVANE_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace korvane_xml::xpath {

namespace {

// Below this much stack left, check_stack fails: room for what runs between
// checks (libxml2, PCRE2, ICU).
constexpr std::uintptr_t kReserve = 256 * 1024;
// Below this much more, the evaluator goes on on a segment of its own.
constexpr std::uintptr_t kRoom = 128 * 1024;
constexpr std::size_t kSegmentBytes = 8 * 1024 * 1024;

// The frame's place on the stack the thread runs on; a local's address is not
// one where AddressSanitizer keeps locals on a heap of fake frames.
std::uintptr_t here() { return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)); }

std::uintptr_t native_limit() {
  std::uintptr_t low = 0;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* addr = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0) low = reinterpret_cast<std::uintptr_t>(addr);
    pthread_attr_destroy(&attr);
  }
  if (low == 0) {
    // Unknown bounds: allow 1 MB below the first frame that asked.
    low = here() - 1024 * 1024;
  }
  return low + kReserve;
}

// Where check_stack fails on the stack the thread runs on now; 0 until known.
thread_local std::uintptr_t stack_limit = 0;

std::uintptr_t current_limit() {
  if (stack_limit == 0) stack_limit = native_limit();
  return stack_limit;
}

// A mapping for a stack, with an inaccessible page at its low end.
class Segment {
 public:
  Segment() {
    void* p = mmap(nullptr, kMapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
                   -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    base_ = static_cast<char*>(p);
    // The stack starts at a huge-page boundary, so that it is touched a huge page at a
    // time (a deep recursion faults in megabytes); the page below it stays inaccessible.
    auto at = reinterpret_cast<std::uintptr_t>(base_) + kGuard + kAlign - 1;
    low_ = reinterpret_cast<char*>(at - at % kAlign);
    madvise(low_, kSegmentBytes, MADV_HUGEPAGE);
    mprotect(low_ - kGuard, kGuard, PROT_NONE);
  }
  ~Segment() { munmap(base_, kMapped); }
  Segment(const Segment&) = delete;
  Segment& operator=(const Segment&) = delete;
  char* low() const { return low_; }

 private:
  static constexpr std::size_t kAlign = 2 * 1024 * 1024;
  static constexpr std::size_t kGuard = 64 * 1024;
  static constexpr std::size_t kMapped = kGuard + kAlign + kSegmentBytes;
  char* base_ = nullptr;
  char* low_ = nullptr;
};

// The segment last left, kept for the next descent past a stack's end.
thread_local std::unique_ptr<Segment> spare;

struct Job {
  void (*fn)(void*);
  void* arg;
  ucontext_t caller;
  std::exception_ptr error;
  const void* caller_bottom = nullptr;
  std::size_t caller_size = 0;
};

// The job a segment starts with, read first thing on it.
thread_local Job* starting = nullptr;

void start_job() {
  Job* job = starting;
#ifdef KORVANE_ASAN
  __sanitizer_finish_switch_fiber(nullptr, &job->caller_bottom, &job->caller_size);
#endif
  try {
    job->fn(job->arg);
  } catch (...) {
    job->error = std::current_exception();
  }
#ifdef KORVANE_ASAN
  __sanitizer_start_switch_fiber(nullptr, job->caller_bottom, job->caller_size);
#endif
  // Returning resumes job->caller (uc_link).
}

class SegmentInUse {
 public:
  SegmentInUse() {
    memory_budget::take(kSegmentBytes);
    try {
      segment_ = spare ? std::move(spare) : std::make_unique<Segment>();
    } catch (...) {
      memory_budget::give(kSegmentBytes);
      throw;
    }
  }
  ~SegmentInUse() {
    if (!spare) spare = std::move(segment_);
    segment_.reset();
    memory_budget::give(kSegmentBytes);
  }
  SegmentInUse(const SegmentInUse&) = delete;
  SegmentInUse& operator=(const SegmentInUse&) = delete;
  char* low() const { return segment_->low(); }

 private:
  std::unique_ptr<Segment> segment_;
};

}  // namespace

void check_stack() {
  if (here() < current_limit()) fail("XPDY0130", "expression or data nested too deeply");
}

bool stack_low() { return here() < current_limit() + kRoom; }

namespace {

// Runs `job` on `segment` and comes back; nothing here lives across the switch
// but the arguments, so the switch (which returns twice) clobbers nothing.
[[gnu::noinline]] void run_job(Job& job, char* segment) {
  ucontext_t callee;
  if (getcontext(&callee) != 0) throw std::bad_alloc();
  callee.uc_stack.ss_sp = segment;
  callee.uc_stack.ss_size = kSegmentBytes;
  callee.uc_link = &job.caller;
  makecontext(&callee, start_job, 0);
#ifdef KORVANE_ASAN
  ASAN_UNPOISON_MEMORY_REGION(segment, kSegmentBytes);
  void* fake_stack = nullptr;
  __sanitizer_start_switch_fiber(&fake_stack, segment, kSegmentBytes);
#endif
  starting = &job;
  const int switched = swapcontext(&job.caller, &callee);
#ifdef KORVANE_ASAN
  __sanitizer_finish_switch_fiber(fake_stack, nullptr, nullptr);
#endif
  if (switched != 0) throw std::bad_alloc();
}

}  // namespace

void run_on_new_stack(void (*fn)(void*), void* arg) {
  SegmentInUse segment;
  Job job{fn, arg, {}, nullptr};
  const std::uintptr_t outer_limit = current_limit();
  stack_limit = reinterpret_cast<std::uintptr_t>(segment.low()) + kReserve;
  try {
    run_job(job, segment.low());
  } catch (...) {
    stack_limit = outer_limit;
    throw;
  }
  stack_limit = outer_limit;
  if (job.error) std::rethrow_exception(job.error);
}

}  // namespace korvane_xml::xpath
