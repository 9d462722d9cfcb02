/*
 * Runs a program to completion while capturing its standard output and error, and looks programs
 * up in PATH. run() makes two pipes, spawns the child with their write ends as descriptors 1 and
 * 2, closes its own write ends, drains both pipes and only then reaps the child. That order
 * matters: waiting first could deadlock with a child blocked on a full pipe. System failures come
 * back as error codes, whereas a child that exits non-zero or dies from a signal is still a
 * successful run.
 */
#include "xml/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

#include "xml/fd.hpp"

extern char** environ;

namespace korvane_xml::process {

namespace {

using fd::Fd;
using fd::last_error;

struct Pipe {
  Fd read;
  Fd write;
};

korvane_xml::Expected<Pipe, std::error_code> make_pipe() {
  std::array<int, 2> fds{};
  // Close-on-exec keeps the original pipe descriptors out of spawned programs; a stray copy of a
  // write end would hold back end of file. The duplicates made on 1 and 2 do not carry the flag.
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) return std::unexpected(last_error());
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// Owns the spawn actions and attributes for one posix_spawn call. Copying is disabled because both
// are destroyed exactly once, in the destructor.
class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Standard input from /dev/null, output to the pipes, default signal handling
  // and an empty signal mask whatever this process uses.
  int configure(int stdout_fd, int stderr_fd) {
    // The posix_spawn functions return the error number itself and do not report through errno, so
    // it is handed back directly.
    if (int rc = ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0)) return rc;
    if (int rc = ::posix_spawn_file_actions_adddup2(&actions_, stdout_fd, 1)) return rc;
    if (int rc = ::posix_spawn_file_actions_adddup2(&actions_, stderr_fd, 2)) return rc;
    sigset_t defaults;
    sigset_t empty;
    ::sigemptyset(&defaults);
    ::sigaddset(&defaults, SIGPIPE);
    ::sigemptyset(&empty);
    // An ignored signal stays ignored across exec, so SIGPIPE is reset explicitly; otherwise a
    // child writing to a closed pipe would get an error instead of being ended.
    if (int rc = ::posix_spawnattr_setsigdefault(&attr_, &defaults)) return rc;
    if (int rc = ::posix_spawnattr_setsigmask(&attr_, &empty)) return rc;
    // The two attributes above take effect only when their flags are set here.
    return ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// Reads both pipes until each reaches end of file, so that neither can fill up
// while the other is waited on.
std::error_code drain(Fd& out, Fd& err, std::string& out_bytes, std::string& err_bytes) {
  std::array<char, 65536> buffer{};
  while (out.get() >= 0 || err.get() >= 0) {
    // poll skips entries with a negative descriptor, so a pipe that has already ended can keep its
    // slot while the other is read.
    std::array<pollfd, 2> fds{{{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // Any reported event leads to a read, not just POLLIN: a hang-up may arrive alone, and the
      // read then returns 0 for end of file.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      Fd& fd = i == 0 ? out : err;
      std::string& sink = i == 0 ? out_bytes : err_bytes;
      // One read per reported event; a second could block while the other pipe fills.
      const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
      if (n > 0) {
        sink.append(buffer.data(), static_cast<std::size_t>(n));
      } else if (n == 0) {
        fd.reset();
      } else if (errno != EINTR && errno != EAGAIN) {
        return last_error();
      }
    }
  }
  return {};
}

korvane_xml::Expected<int, std::error_code> wait_for(pid_t pid) {
  int status = 0;
  // A signal handled by this process can interrupt the wait, which is then repeated so that the
  // child is still reaped.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(last_error());
  }
  return status;
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  // Directories usually have execute permission too, so the regular-file test is what excludes
  // them.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

korvane_xml::Expected<ProcessOutput, std::error_code> run(const std::string& program, std::span<const std::string> args) {
  auto out_pipe = make_pipe();
  if (!out_pipe) return std::unexpected(out_pipe.error());
  auto err_pipe = make_pipe();
  if (!err_pipe) return std::unexpected(err_pipe.error());

  SpawnSetup setup;
  if (int rc = setup.configure(out_pipe->write.get(), err_pipe->write.get()))
    return std::unexpected(std::error_code(rc, std::system_category()));

  std::vector<char*> argv;
  // Two extra slots: the program name in front and the terminating null pointer. The other entries
  // borrow from `program` and `args`, which outlive the spawn.
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  // The program is taken as a path, without a PATH search; find_in_path() does that separately.
  // The child inherits this process's environment.
  if (int rc = ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), environ))
    return std::unexpected(std::error_code(rc, std::system_category()));
  // While this process held a write end, its own read end would never report end of file and
  // drain() would not return.
  out_pipe->write.reset();
  err_pipe->write.reset();

  ProcessOutput output;
  const std::error_code drained = drain(out_pipe->read, err_pipe->read, output.stdout_bytes, output.stderr_bytes);
  if (drained) {
    // The child may still be writing; end it so that it can be reaped.
    ::kill(pid, SIGKILL);
    // Only to reap it: the drain error is the one to report.
    korvane_xml::ignore_failure(wait_for(pid));
    return std::unexpected(drained);
  }
  const auto status = wait_for(pid);
  if (!status) return std::unexpected(status.error());
  if (WIFEXITED(*status))
    output.exit_code = WEXITSTATUS(*status);
  else if (WIFSIGNALED(*status))
    output.signal = WTERMSIG(*status);
  return output;
}

std::optional<std::string> find_in_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    const std::size_t colon = rest.find(':');
    // Without a colon the whole remainder is the last directory, since substr accepts npos as a
    // length.
    std::string dir(rest.substr(0, colon));
    // An empty PATH entry means the current directory: "/usr/bin::/opt" with "tool" tries
    // "/usr/bin/tool", "./tool" and "/opt/tool" in turn.
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + std::string(name);
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace korvane_xml::process
