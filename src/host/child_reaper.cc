#include "host/child_reaper.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>

namespace kestrun::host {

namespace {

// The shell's status for a program that could not run.
constexpr int kCannotStart = 127;

// What the kernel sends the reaper when its parent ends: one it can catch, to end its group.
constexpr int kParentGone = SIGTERM;

// Linux's default stack limit. A thread's stack is as large as the stack limit and counts as
// data: under a raised one, the twenty threads git reads its index with would use up the data
// limit on their own.
constexpr rlim_t kStackBytes = rlim_t{8} << 20;

[[noreturn]] void report_and_exit(int report_fd, int error_number) {
  // A pipe takes so short a write whole; a parent that no longer listens changes nothing.
  [[maybe_unused]] const ssize_t written = ::write(report_fd, &error_number, sizeof error_number);
  ::_exit(kCannotStart);
}

void kill_own_group(int) { ::kill(0, SIGKILL); }

// Lowers a limit and never raises it: one that was lower already stays.
void lower_limit(int resource, rlim_t soft, rlim_t hard) {
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0) return;
  limit.rlim_cur = std::min(limit.rlim_cur, soft);  // RLIM_INFINITY is the largest value
  limit.rlim_max = std::min(limit.rlim_max, hard);
  ::setrlimit(resource, &limit);
}

void handle(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
}

// Every signal at its default and none blocked, as a fresh program starts (the interpreter
// ignores SIGPIPE and SIGXFSZ and catches others), but the reaper's own parent-death signal.
void reset_signals() {
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    handle(signal_number, signal_number == kParentGone ? kill_own_group : SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Ends the reaper as the program ended, so that its parent reads the program's status.
[[noreturn]] void end_as(int status) {
  if (!WIFSIGNALED(status)) ::_exit(WEXITSTATUS(status));
  const int signal_number = WTERMSIG(status);
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);  // the reaper's memory is a copy of all of kestrun's
  handle(signal_number, SIG_DFL);
  ::kill(::getpid(), signal_number);
  ::_exit(128 + signal_number);  // only for a signal that cannot end a process
}

}  // namespace

void become_reaper(const ReaperPlan& plan) {
  ::setpgid(0, 0);  // the parent makes the same call: whichever runs first, the group exists
  reset_signals();
  // The signal comes when the thread that forked ends; that thread waits until the reaper has
  // ended, so only the end of the whole parent process sends it.
  ::prctl(PR_SET_PDEATHSIG, kParentGone);
  if (::getppid() != plan.parent) ::_exit(kCannotStart);  // it ended before the line above

  // Kept above the standard three, which are set up next.
  const int report = ::fcntl(plan.report_fd, F_DUPFD_CLOEXEC, 3);
  if (report < 0) ::_exit(kCannotStart);
  const int output = ::fcntl(plan.output_fd, F_DUPFD, 3);
  const int null_device = ::open("/dev/null", O_RDWR);
  if (output < 0 || null_device < 0 || ::dup2(null_device, STDIN_FILENO) < 0 ||
      ::dup2(output, STDOUT_FILENO) < 0 || ::dup2(null_device, STDERR_FILENO) < 0) {
    report_and_exit(report, errno);
  }
  // Nothing else of kestrun's stays open here: a copy of another pipe's writer would keep its
  // reader waiting.
  ::close_range(3, report - 1, 0);
  ::close_range(report + 1, ~0U, 0);
  if (plan.cwd != nullptr && ::chdir(plan.cwd) != 0) report_and_exit(report, errno);
  const rlimit processor_time{plan.processor_seconds, plan.processor_seconds + 1};
  ::setrlimit(RLIMIT_CPU, &processor_time);

  const pid_t reaper = ::getpid();
  // vfork: the reaper's memory is a copy of all of kestrun's, too much to copy once more.
  const pid_t program = ::vfork();
  if (program < 0) report_and_exit(report, errno);
  if (program == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != reaper) ::_exit(kCannotStart);
    // Here, not in the reaper, whose data and stack are kestrun's and may pass them already.
    lower_limit(RLIMIT_DATA, plan.data_bytes, plan.data_bytes);
    lower_limit(RLIMIT_STACK, kStackBytes, RLIM_INFINITY);
    ::execvpe(plan.argv[0], plan.argv, plan.envp);
    report_and_exit(report, errno);
  }
  // The program holds the only output and report ends now: their readers see the end with it.
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO, report}) ::close(fd);
  int status = 0;
  while (::waitpid(program, &status, 0) < 0) {
    if (errno != EINTR) ::_exit(kCannotStart);
  }
  end_as(status);
}

}  // namespace kestrun::host
