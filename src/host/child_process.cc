#include "host/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "host/interrupt.h"
#include "lang/errors.h"
#include "lang/file_descriptor.h"
#include "lang/path.h"

extern char** environ;

namespace kestrun::host {

namespace {

using Clock = std::chrono::steady_clock;

// How long a wait blocks before it asks whether an interrupt is pending.
constexpr std::chrono::milliseconds kInterruptPoll{100};

// Milliseconds to block until `deadline`, at most `step`; zero once it has passed.
int poll_timeout(Clock::time_point deadline, std::chrono::milliseconds step) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp(left, std::chrono::milliseconds(0), step).count());
}

class SpawnSettings {
 public:
  SpawnSettings() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  ~SpawnSettings() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attributes() { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// The interpreter ignores SIGPIPE and SIGXFSZ; a child gets their defaults back, as
// subprocess's restore_signals does. It leads a process group of its own (group id 0: its
// own pid), which a time-out can end as a whole.
void set_child_attributes(posix_spawnattr_t* attributes) {
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  posix_spawnattr_setsigdefault(attributes, &defaults);
  posix_spawnattr_setpgroup(attributes, 0);
  posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
}

// The time limit, on every processor, as the processor seconds the child and all it starts may
// use: the kernel holds it even when this process is killed before its own wait ends the child,
// so nothing it started spins on unbounded. Best effort: a child that has ended takes none.
void limit_processor_time(pid_t pid, std::chrono::milliseconds time_limit) {
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(time_limit).count();
  const auto limit = static_cast<rlim_t>(std::max<decltype(seconds)>(1, seconds) *
                                         std::max(1u, std::thread::hardware_concurrency()));
  const rlimit processor_time{limit, limit + 1};
  ::prlimit(pid, RLIMIT_CPU, &processor_time, nullptr);
}

// A blocking system call, made while the interpreter's other threads run; its errno is kept.
template <typename Call>
int without_interpreter(Call call) {
  int result = 0;
  int error_number = 0;
  {
    ReleasedInterpreter released;
    result = call();
    error_number = errno;
  }
  errno = error_number;
  return result;
}

// Kills the child's process group and reaps the child unless it was reaped normally: an
// interrupt or an expired time limit leaves nothing running.
class ChildGuard {
 public:
  explicit ChildGuard(pid_t pid) : pid_(pid) {}
  ~ChildGuard() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);  // the child is still unreaped, so its group id is still its own
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;

  // The exit status, or nothing when the child has not ended by `deadline`.
  std::optional<int> wait_until(Clock::time_point deadline) {
    // A child that closed its output ends at once as a rule: ask often at first, then less.
    std::chrono::milliseconds pause{1};
    while (true) {
      int status = 0;
      const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
      if (ended == pid_) {
        pid_ = -1;
        return WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
      }
      if (ended < 0 && errno != EINTR) throw lang::OsError(errno, "waitpid");
      check_interrupt();
      const int timeout = poll_timeout(deadline, pause);
      if (timeout == 0) return std::nullopt;
      without_interpreter([&] { return ::poll(nullptr, 0, timeout); });
      pause = std::min(pause * 2, kInterruptPoll);
    }
  }

 private:
  pid_t pid_;
};

// Reads `fd` to its end; false when `deadline` passes first.
bool read_until_end(int fd, std::string& output, Clock::time_point deadline) {
  char buffer[65536];
  pollfd readable{fd, POLLIN, 0};
  while (true) {
    const int timeout = poll_timeout(deadline, kInterruptPoll);
    if (timeout == 0) return false;
    const int ready = without_interpreter([&] { return ::poll(&readable, 1, timeout); });
    if (ready < 0 && errno != EINTR) throw lang::OsError(errno, "poll");
    if (ready <= 0) {
      check_interrupt();
      continue;
    }
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (count < 0) throw lang::OsError(errno, "read");
    if (count == 0) return true;
    output.append(buffer, static_cast<size_t>(count));
  }
}

}  // namespace

std::optional<ChildResult> run_child(const std::vector<std::string>& argv,
                                     const std::optional<std::string>& cwd,
                                     std::chrono::milliseconds time_limit) {
  const Clock::time_point deadline = Clock::now() + time_limit;
  // Texts go to the system as the bytes they stand for (surrogate escapes undone), as
  // subprocess hands them over; one the system cannot take (an embedded NUL) starts nothing.
  std::vector<std::string> system_argv;
  std::optional<std::string> system_cwd;
  try {
    for (const std::string& argument : argv) system_argv.push_back(lang::path::os_path(argument));
    if (cwd) system_cwd = lang::path::os_path(*cwd);
  } catch (const lang::PyError&) {
    return std::nullopt;
  }

  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) throw lang::OsError(errno, "pipe");
  lang::FileDescriptor read_end(pipe_ends[0]);
  lang::FileDescriptor write_end(pipe_ends[1]);

  SpawnSettings settings;
  posix_spawn_file_actions_addopen(settings.actions(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(settings.actions(), write_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(settings.actions(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (system_cwd) posix_spawn_file_actions_addchdir_np(settings.actions(), system_cwd->c_str());
  set_child_attributes(settings.attributes());

  std::vector<char*> arguments;
  for (std::string& argument : system_argv) arguments.push_back(argument.data());
  arguments.push_back(nullptr);

  pid_t pid = 0;
  if (::posix_spawnp(&pid, arguments[0], settings.actions(), settings.attributes(),
                     arguments.data(), environ) != 0) {
    return std::nullopt;
  }
  ChildGuard child(pid);
  limit_processor_time(pid, time_limit);
  write_end.close_checked();  // the child holds the only writer: its exit ends the output
  ChildResult result{0, {}};
  const std::optional<int> exit_status = read_until_end(read_end.get(), result.output, deadline)
                                             ? child.wait_until(deadline)
                                             : std::nullopt;
  if (exit_status) {
    result.exit_status = *exit_status;
  } else {  // the guard kills the child's group on the way out
    result.exit_status = -SIGKILL;
    result.timed_out = true;
  }
  return result;
}

}  // namespace kestrun::host
