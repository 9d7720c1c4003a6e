#include "host/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <new>
#include <string_view>
#include <thread>
#include <utility>

#include "host/child_reaper.h"
#include "host/interrupt.h"
#include "lang/errors.h"
#include "lang/file_descriptor.h"
#include "lang/path.h"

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

// The time limit, on every processor, as the processor seconds the child and all it starts may
// use: the kernel holds it even when nothing waits for them any more.
rlim_t processor_seconds(std::chrono::milliseconds time_limit) {
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(time_limit).count();
  return static_cast<rlim_t>(std::max<decltype(seconds)>(1, seconds) *
                             std::max(1u, std::thread::hardware_concurrency()));
}

// This process's environment with the entries of `environment` set over it, and without the
// variables it names bare.
std::vector<std::string> program_environment(const std::vector<std::string>& environment) {
  auto name = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const bool replaced = std::ranges::any_of(
        environment, [&](const std::string& set) { return name(set) == name(*entry); });
    if (!replaced) entries.emplace_back(*entry);
  }
  std::ranges::copy_if(environment, std::back_inserter(entries),
                       [](const std::string& set) { return set.find('=') != std::string::npos; });
  return entries;
}

// The reaper's report, in memory shared with it.
class SharedReport {
 public:
  SharedReport()
      : page_(::mmap(nullptr, sizeof(ReaperReport), PROT_READ | PROT_WRITE,
                     MAP_SHARED | MAP_ANONYMOUS, -1, 0)) {
    if (page_ == MAP_FAILED) throw lang::OsError(errno, "mmap");
    report_ = new (page_) ReaperReport;
  }
  ~SharedReport() {
    report_->~ReaperReport();
    ::munmap(page_, sizeof(ReaperReport));
  }
  SharedReport(const SharedReport&) = delete;
  SharedReport& operator=(const SharedReport&) = delete;

  ReaperReport* get() const { return report_; }

 private:
  void* page_;
  ReaperReport* report_;
};

// Null-terminated pointers to `texts`, as exec takes them.
std::vector<char*> exec_array(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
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

// Kills the child's process group, then reaps the child: an interrupt, an expired time limit or
// a program that ended but left something it started running leaves nothing behind.
class ChildGuard {
 public:
  explicit ChildGuard(pid_t pid) : pid_(pid) {}
  ~ChildGuard() {
    ::kill(-pid_, SIGKILL);  // the child is still unreaped, so its group id is still its own
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;

  // The exit status, or nothing when the child has not ended by `deadline`. The child stays
  // unreaped for the guard's end.
  std::optional<int> wait_until(Clock::time_point deadline) {
    // A child that closed its output ends at once as a rule: ask often at first, then less.
    std::chrono::milliseconds pause{1};
    while (true) {
      siginfo_t ended{};
      if (::waitid(P_PID, pid_, &ended, WEXITED | WNOHANG | WNOWAIT) < 0 && errno != EINTR) {
        throw lang::OsError(errno, "waitid");
      }
      if (ended.si_pid == pid_) {
        return ended.si_code == CLD_EXITED ? ended.si_status : -ended.si_status;
      }
      check_interrupt();
      const int timeout = poll_timeout(deadline, pause);
      if (timeout == 0) return std::nullopt;
      without_interpreter([&] { return ::poll(nullptr, 0, timeout); });
      pause = std::min(pause * 2, kInterruptPoll);
    }
  }

 private:
  const pid_t pid_;
};

// How a read of a pipe to its end ended.
enum class ReadEnd { kEnd, kTimeLimit, kStopped };

// Reads `fd` to its end, handing each chunk to `take`, which returns false to stop the reading.
template <typename Take>
ReadEnd read_until_end(int fd, Clock::time_point deadline, Take take) {
  char buffer[65536];
  pollfd readable{fd, POLLIN, 0};
  while (true) {
    const int timeout = poll_timeout(deadline, kInterruptPoll);
    if (timeout == 0) return ReadEnd::kTimeLimit;
    const int ready = without_interpreter([&] { return ::poll(&readable, 1, timeout); });
    if (ready < 0 && errno != EINTR) throw lang::OsError(errno, "poll");
    if (ready <= 0) {
      check_interrupt();
      continue;
    }
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (count < 0) throw lang::OsError(errno, "read");
    if (count == 0) return ReadEnd::kEnd;
    if (!take(std::string_view(buffer, static_cast<size_t>(count)))) return ReadEnd::kStopped;
  }
}

}  // namespace

std::optional<ChildResult> run_child(const std::vector<std::string>& argv,
                                     const std::optional<std::string>& cwd,
                                     const ChildLimits& limits,
                                     const std::vector<std::string>& environment,
                                     const OutputSink& sink) {
  const Clock::time_point deadline = Clock::now() + limits.time;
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

  std::vector<char*> arguments = exec_array(system_argv);
  std::vector<std::string> variables = program_environment(environment);
  std::vector<char*> environment_pointers = exec_array(variables);

  int output_ends[2];
  if (::pipe2(output_ends, O_CLOEXEC) != 0) throw lang::OsError(errno, "pipe");
  lang::FileDescriptor output(output_ends[0]);
  lang::FileDescriptor output_writer(output_ends[1]);
  int report_ends[2];
  if (::pipe2(report_ends, O_CLOEXEC) != 0) throw lang::OsError(errno, "pipe");
  lang::FileDescriptor report(report_ends[0]);
  lang::FileDescriptor report_writer(report_ends[1]);

  const SharedReport report_page;
  ReaperReport& reaper_report = *report_page.get();
  const ReaperPlan plan{.parent = ::getpid(),
                        .argv = arguments.data(),
                        .envp = environment_pointers.data(),
                        .cwd = system_cwd ? system_cwd->c_str() : nullptr,
                        .output_fd = output_writer.get(),
                        .report_fd = report_writer.get(),
                        .processor_seconds = processor_seconds(limits.time),
                        .memory_bytes = limits.memory,
                        .mapped_allowance = limits.mapped_allowance,
                        .idle_milliseconds = limits.idle.count(),
                        .exec_rule_fd = limits.exec_rule,
                        .inherited_fds = limits.inherited_fds,
                        .report = &reaper_report};
  const pid_t pid = ::fork();
  if (pid == 0) become_reaper(plan);
  if (pid < 0) return std::nullopt;
  ::setpgid(pid, pid);  // before anything can signal the group; the reaper does the same
  ChildGuard child(pid);
  // The program holds the only writers once it runs: its exit ends the output.
  output_writer.close_checked();
  report_writer.close_checked();
  // Killed until the child ends within its limits; the guard then kills its group.
  ChildResult result{-SIGKILL, {}};
  // The result to hand back, ended by `stop` (or by nothing).
  const auto ended_by = [&](ChildStop stop) -> ChildResult&& {
    result.stopped_by = stop;
    result.idle = std::chrono::milliseconds(reaper_report.idle_milliseconds.load());
    return std::move(result);
  };
  std::string start_failure;
  const auto keep_report = [&](std::string_view chunk) {
    start_failure.append(chunk);
    return true;
  };
  if (read_until_end(report.get(), deadline, keep_report) != ReadEnd::kEnd) {
    return ended_by(ChildStop::kTimeLimit);
  }
  if (!start_failure.empty()) return std::nullopt;
  const auto take_output = [&](std::string_view chunk) {
    if (sink) {
      sink(chunk);
      return true;
    }
    if (result.output.size() + chunk.size() > limits.output) return false;
    result.output.append(chunk);
    return true;
  };
  switch (read_until_end(output.get(), deadline, take_output)) {
    case ReadEnd::kEnd:
      break;
    case ReadEnd::kTimeLimit:
      return ended_by(ChildStop::kTimeLimit);
    case ReadEnd::kStopped:
      return ended_by(ChildStop::kOutputLimit);
  }
  const std::optional<int> exit_status = child.wait_until(deadline);
  if (!exit_status) return ended_by(ChildStop::kTimeLimit);
  result.exit_status = *exit_status;
  if (reaper_report.memory_exceeded) return ended_by(ChildStop::kMemoryLimit);
  if (reaper_report.idle_exceeded) return ended_by(ChildStop::kIdleLimit);
  return ended_by(ChildStop::kNone);
}

}  // namespace kestrun::host
