#include "host/child_reaper.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string_view>

#include "host/exec_rule.h"

namespace kestrun::host {

namespace {

// The shell's status for a program that could not run.
constexpr int kCannotStart = 127;

// What the kernel sends the reaper when its parent ends: one it can catch, to end its group.
constexpr int kParentGone = SIGTERM;

// The pauses between two measurements of a group's memory assume it grows by at most this much
// a millisecond, so that it passes its limit by no more than one shortest pause's growth: a
// thread writing fresh memory takes 2.2 GB a second, four threads 4.5 (measured, 4 KiB pages).
constexpr uint64_t kFastestGrowthBytesPerMillisecond = uint64_t{8} << 20;
// A measurement reads /proc/<pid>/stat of every process of the machine, 0.45 ms for 270; the
// pauses keep that a small share of one processor.
constexpr uint64_t kShortestPauseMilliseconds = 2;
constexpr uint64_t kLongestPauseMilliseconds = 50;

[[noreturn]] void report_and_exit(int report_fd, int error_number) {
  // A pipe takes so short a write whole; a parent that no longer listens changes nothing.
  [[maybe_unused]] const ssize_t written = ::write(report_fd, &error_number, sizeof error_number);
  ::_exit(kCannotStart);
}

void kill_own_group(int) { ::kill(0, SIGKILL); }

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

// The decimal number at the start of `text`.
uint64_t leading_number(std::string_view text) {
  uint64_t number = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') break;
    number = number * 10 + static_cast<uint64_t>(digit - '0');
  }
  return number;
}

// What /proc/<pid>/stat tells of a process: its state, process group and processor time (its
// own and that of the children it has waited for, in clock ticks), the first, third and 12th to
// 15th fields after the name, which ends at the line's last ")" whatever it holds.
struct ProcessSample {
  char state = '\0';
  uint64_t group = 0;
  uint64_t processor_ticks = 0;
};

ProcessSample process_sample(std::string_view stat) {
  ProcessSample sample;
  const size_t name_end = stat.rfind(')');
  if (name_end == std::string_view::npos) return sample;
  stat.remove_prefix(name_end + 1);
  for (int field = 0; field <= 14 && !stat.empty(); ++field) {
    stat.remove_prefix(1);  // the space before each field
    if (field == 0) sample.state = stat.empty() ? '\0' : stat.front();
    if (field == 2) sample.group = leading_number(stat);
    if (field >= 11 && field <= 14) sample.processor_ticks += leading_number(stat);
    stat.remove_prefix(std::min(stat.find(' '), stat.size()));
  }
  return sample;
}

// Running or ready to run, or waiting on a disk.
bool is_active(char state) { return state == 'R' || state == 'D'; }

// "<pid>/<leaf>", a path inside /proc of a process whose folder there is `pid`.
using EntryPath = char[sizeof(dirent64::d_name) + 8];
void entry_path(EntryPath& path, const char* pid, std::string_view leaf) {
  const size_t length = ::strnlen(pid, sizeof(dirent64::d_name));
  std::memcpy(path, pid, length);
  std::memcpy(path + length, leaf.data(), leaf.size());
  path[length + leaf.size()] = '\0';
}

// Calls `on_sample` with the number and the stat sample of each numbered entry of `folder`
// (/proc, or a process's task folder) until it returns false; entries that ended since the
// listing are passed over. No allocation, as everywhere here.
template <typename OnSample>
void for_each_sample(int folder, OnSample on_sample) {
  alignas(dirent64) char entries[8192];
  ::lseek(folder, 0, SEEK_SET);
  ssize_t count = 0;
  while ((count = ::getdents64(folder, entries, sizeof entries)) > 0) {
    for (ssize_t offset = 0; offset < count;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries + offset);
      offset += entry->d_reclen;
      const uint64_t number = leading_number(entry->d_name);
      if (number == 0) continue;
      EntryPath path;
      entry_path(path, entry->d_name, "/stat");
      const int file = ::openat(folder, path, O_RDONLY | O_CLOEXEC);
      if (file < 0) continue;
      char stat[1024];
      const ssize_t length_read = ::read(file, stat, sizeof stat);
      ::close(file);
      if (length_read <= 0) continue;
      if (!on_sample(entry->d_name, number,
                     process_sample({stat, static_cast<size_t>(length_read)}))) {
        return;
      }
    }
  }
}

// Whether a thread of the process whose folder in `proc` is `pid` is active: /proc/<pid>/stat
// gives the state of its first thread alone, while git's status waits there for the threads
// that look at the files of the tree (core.preloadIndex), which wait on the disk when it is cold.
bool any_thread_active(int proc, const char* pid) {
  EntryPath path;
  entry_path(path, pid, "/task");
  const int tasks = ::openat(proc, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (tasks < 0) return false;
  bool active = false;
  for_each_sample(tasks, [&](const char*, uint64_t, const ProcessSample& thread) {
    active = is_active(thread.state);
    return !active;
  });
  ::close(tasks);
  return active;
}

// The resident memory of a process in two parts, as /proc/<pid>/status gives them: what the
// system cannot take back (anonymous memory, and shared memory, which the files of a
// memory-backed file system are), and the pages of files it maps from a disk, which the system
// can drop and read again. A program that maps a file and holds a copy of it besides takes
// about the file's size in each part. Mapped pages count too past what the files they may come
// from occupy: a sparse file read whole through a mapping costs neither disk nor held memory,
// only time without end.
struct ProcessMemory {
  uint64_t held_bytes = 0;
  uint64_t mapped_file_bytes = 0;
};

// Adds to `memory` what a line of /proc/<pid>/status tells of it; true once the last of its
// lines is passed. The process's name, the one free text before them, is shown with its line
// breaks escaped.
bool take_status_line(std::string_view line, ProcessMemory& memory) {
  const auto kilobytes = [&](std::string_view key) -> uint64_t {
    if (!line.starts_with(key)) return 0;
    std::string_view value = line.substr(key.size());
    value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
    return leading_number(value) << 10;
  };
  memory.held_bytes += kilobytes("RssAnon:") + kilobytes("RssShmem:");
  memory.mapped_file_bytes += kilobytes("RssFile:");
  return line.starts_with("RssShmem:");
}

// Read a piece at a time, a line at a time: the lines before the memory lines list the
// process's supplementary groups, kilobytes of them for a user in hundreds. Only the start of a
// long line is kept, which none of the memory lines is.
ProcessMemory process_memory(int proc, const char* pid) {
  EntryPath path;
  entry_path(path, pid, "/status");
  const int file = ::openat(proc, path, O_RDONLY | O_CLOEXEC);
  if (file < 0) return {};  // ended since the listing
  ProcessMemory memory;
  char piece[4096];
  char line[64];
  size_t line_length = 0;
  bool last_passed = false;
  for (ssize_t count; !last_passed && (count = ::read(file, piece, sizeof piece)) > 0;) {
    for (ssize_t i = 0; i < count && !last_passed; ++i) {
      if (piece[i] != '\n') {
        if (line_length < sizeof line) line[line_length++] = piece[i];
        continue;
      }
      last_passed = take_status_line(std::string_view(line, line_length), memory);
      line_length = 0;
    }
  }
  ::close(file);
  return memory;
}

// The reaper's group but the reaper, whose pages are kestrun's.
struct GroupSample {
  ProcessMemory memory;
  uint64_t processor_ticks = 0;
  // A process running or ready to run, or waiting on a disk: a busy machine or a cold file
  // cache slows it, but it is not stuck.
  bool active = false;
};

// The reaper's number as `proc` shows it, which is also its group's: in a pid namespace whose
// /proc is an outer one's (`unshare --pid --fork` without a /proc of its own) it is not getpid().
uint64_t number_in_proc(int proc) {
  char target[32];
  const ssize_t length = ::readlinkat(proc, "self", target, sizeof target);
  const uint64_t number = length > 0 ? leading_number({target, static_cast<size_t>(length)}) : 0;
  return number != 0 ? number : static_cast<uint64_t>(::getpid());
}

// `proc` is /proc, opened as a folder, and `group` the reaper's number there; no allocation, as
// everywhere here.
GroupSample group_sample(int proc, uint64_t group) {
  GroupSample sample;
  for_each_sample(proc, [&](const char* name, uint64_t pid, const ProcessSample& process) {
    if (pid == group || process.group != group) return true;
    const ProcessMemory memory = process_memory(proc, name);
    sample.memory.held_bytes += memory.held_bytes;
    sample.memory.mapped_file_bytes += memory.mapped_file_bytes;
    sample.processor_ticks += process.processor_ticks;
    sample.active = sample.active || is_active(process.state) || any_thread_active(proc, name);
    return true;
  });
  return sample;
}

int64_t monotonic_milliseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The time a group goes without progress, counted in windows long enough that a process using a
// few per cent of a processor shows a clock tick of processor time in each: a window without a
// tick and without an active process counts whole. The processor time also changes when a
// process starts or ends, which is progress too.
class IdleClock {
 public:
  explicit IdleClock(int64_t now) : window_start_(now) {}

  // Takes the sample of `now`; the time without progress so far, the window open at `now`
  // included while it has shown none.
  int64_t add(const GroupSample& sample, int64_t now) {
    moved_ = moved_ || sample.active || sample.processor_ticks != ticks_;
    ticks_ = sample.processor_ticks;
    const int64_t window = now - window_start_;
    if (window < kWindowMilliseconds) return idle_ + (moved_ ? 0 : window);
    if (!moved_) idle_ += window;
    window_start_ = now;
    moved_ = false;
    return idle_;
  }

 private:
  static constexpr int64_t kWindowMilliseconds = 250;
  int64_t window_start_;
  int64_t idle_ = 0;
  uint64_t ticks_ = 0;
  bool moved_ = false;
};

// The pause before the next measurement: long while the group is far below its limit, shorter
// as it comes near, so that memory taken as fast as a machine gives it passes the limit by
// little.
timespec measurement_pause(uint64_t resident, uint64_t limit) {
  const uint64_t headroom = limit > resident ? limit - resident : 0;
  const uint64_t milliseconds = std::clamp(headroom / kFastestGrowthBytesPerMillisecond,
                                           kShortestPauseMilliseconds, kLongestPauseMilliseconds);
  return {static_cast<time_t>(milliseconds / 1000),
          static_cast<long>(milliseconds % 1000) * 1000000};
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

// Closes every descriptor above the standard three but those of `kept` (-1 for none) and
// `also_kept`.
void close_all_but(std::initializer_list<int> kept, std::span<const int> also_kept) {
  unsigned next = 3;
  while (true) {
    // The lowest kept descriptor from `next` on; a few, so looked for anew each time.
    int lowest = -1;
    const auto consider = [&](int fd) {
      if (fd >= static_cast<int>(next) && (lowest < 0 || fd < lowest)) lowest = fd;
    };
    for (const int fd : kept) consider(fd);
    for (const int fd : also_kept) consider(fd);
    if (lowest < 0) break;
    if (static_cast<unsigned>(lowest) > next) ::close_range(next, lowest - 1, 0);
    next = static_cast<unsigned>(lowest) + 1;
  }
  ::close_range(next, ~0U, 0);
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
  const int exec_rule =
      plan.exec_rule_fd < 0 ? -1 : ::fcntl(plan.exec_rule_fd, F_DUPFD_CLOEXEC, report + 1);
  if (plan.exec_rule_fd >= 0 && exec_rule < 0) report_and_exit(report, errno);
  const int output = ::fcntl(plan.output_fd, F_DUPFD, 3);
  const int null_device = ::open("/dev/null", O_RDWR);
  if (output < 0 || null_device < 0 || ::dup2(null_device, STDIN_FILENO) < 0 ||
      ::dup2(output, STDOUT_FILENO) < 0 || ::dup2(null_device, STDERR_FILENO) < 0) {
    report_and_exit(report, errno);
  }
  // Nothing else of kestrun's stays open here: a copy of another pipe's writer would keep its
  // reader waiting.
  close_all_but({report, exec_rule}, plan.inherited_fds);
  if (plan.cwd != nullptr && ::chdir(plan.cwd) != 0) report_and_exit(report, errno);
  const rlimit processor_time{plan.processor_seconds, plan.processor_seconds + 1};
  ::setrlimit(RLIMIT_CPU, &processor_time);
  const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) report_and_exit(report, errno);  // no memory limit without it
  // Held back until the wait below takes it, so that the program's end wakes it at once.
  sigset_t child_ended;
  sigemptyset(&child_ended);
  sigaddset(&child_ended, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &child_ended, nullptr);

  const pid_t reaper = ::getpid();
  // vfork: the reaper's memory is a copy of all of kestrun's, too much to copy once more.
  const pid_t program = ::vfork();
  if (program < 0) report_and_exit(report, errno);
  if (program == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != reaper) ::_exit(kCannotStart);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int fd : plan.inherited_fds) {
      if (::fcntl(fd, F_SETFD, 0) != 0) report_and_exit(report, errno);
    }
    if (exec_rule >= 0 && !enter_exec_rule(exec_rule)) report_and_exit(report, errno);
    ::execvpe(plan.argv[0], plan.argv, plan.envp);
    report_and_exit(report, errno);
  }
  // The program holds the only output and report ends now: their readers see the end with it.
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO, report, exec_rule}) ::close(fd);
  const uint64_t group = number_in_proc(proc);
  timespec pause = measurement_pause(0, plan.memory_bytes);
  IdleClock idle_clock(monotonic_milliseconds());
  while (true) {
    ::sigtimedwait(&child_ended, nullptr, &pause);
    int status = 0;
    const pid_t ended = ::waitpid(program, &status, WNOHANG);
    if (ended == program) end_as(status);
    if (ended < 0 && errno != EINTR) ::_exit(kCannotStart);
    const GroupSample sample = group_sample(proc, group);
    const int64_t idle = idle_clock.add(sample, monotonic_milliseconds());
    plan.report->idle_milliseconds = idle;
    const uint64_t mapped = sample.memory.mapped_file_bytes;
    const uint64_t counted = sample.memory.held_bytes +
                             (mapped > plan.mapped_allowance ? mapped - plan.mapped_allowance : 0);
    if (counted > plan.memory_bytes) {
      plan.report->memory_exceeded = true;
      ::kill(0, SIGKILL);
    }
    if (idle >= plan.idle_milliseconds) {
      plan.report->idle_exceeded = true;
      ::kill(0, SIGKILL);
    }
    pause = measurement_pause(counted, plan.memory_bytes);
  }
}

}  // namespace kestrun::host
