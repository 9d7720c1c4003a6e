#include "host/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "host/interrupt.h"
#include "lang/errors.h"
#include "lang/file_descriptor.h"
#include "lang/path.h"

extern char** environ;

namespace kestrun::host {

namespace {

// How long a wait blocks before it asks whether an interrupt is pending.
constexpr int kInterruptPollMilliseconds = 100;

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
// subprocess's restore_signals does.
void restore_default_signals(posix_spawnattr_t* attributes) {
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  posix_spawnattr_setsigdefault(attributes, &defaults);
  posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGDEF);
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

// Kills and reaps the child unless it was reaped normally: an interrupt leaves no orphan.
class ChildGuard {
 public:
  explicit ChildGuard(pid_t pid) : pid_(pid) {}
  ~ChildGuard() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;

  int wait() {
    int status = 0;
    while (without_interpreter([&] { return ::waitpid(pid_, &status, 0); }) < 0) {
      if (errno != EINTR) throw lang::OsError(errno, "waitpid");
      check_interrupt();
    }
    pid_ = -1;
    return WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
  }

 private:
  pid_t pid_;
};

void read_until_end(int fd, std::string& output) {
  char buffer[65536];
  pollfd readable{fd, POLLIN, 0};
  while (true) {
    const int ready =
        without_interpreter([&] { return ::poll(&readable, 1, kInterruptPollMilliseconds); });
    if (ready < 0 && errno != EINTR) throw lang::OsError(errno, "poll");
    if (ready <= 0) {
      check_interrupt();
      continue;
    }
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (count < 0) throw lang::OsError(errno, "read");
    if (count == 0) return;
    output.append(buffer, static_cast<size_t>(count));
  }
}

}  // namespace

std::optional<ChildResult> run_child(const std::vector<std::string>& argv,
                                     const std::optional<std::string>& cwd) {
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
  posix_spawn_file_actions_adddup2(settings.actions(), write_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(settings.actions(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (system_cwd) posix_spawn_file_actions_addchdir_np(settings.actions(), system_cwd->c_str());
  restore_default_signals(settings.attributes());

  std::vector<char*> arguments;
  for (std::string& argument : system_argv) arguments.push_back(argument.data());
  arguments.push_back(nullptr);

  pid_t pid = 0;
  if (::posix_spawnp(&pid, arguments[0], settings.actions(), settings.attributes(),
                     arguments.data(), environ) != 0) {
    return std::nullopt;
  }
  ChildGuard child(pid);
  write_end.close_checked();  // the child holds the only writer: its exit ends the output
  ChildResult result{0, {}};
  read_until_end(read_end.get(), result.output);
  result.exit_status = child.wait();
  return result;
}

}  // namespace kestrun::host
