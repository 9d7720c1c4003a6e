// The process that stands between kestrun and a child program: a fork of kestrun that leads the
// child's process group, starts the program in it, waits for it and ends with its status. When
// kestrun ends, however it ends (killed outright included), the kernel's parent-death signal
// reaches the reaper, which kills its whole group: the program and whatever it started, even
// when they block without using processor time. The program also gets that signal when the
// reaper ends, so it never outlives it either.
//
// While it waits, the reaper measures the resident memory of the group's other processes
// together, what the system cannot take back and the pages of files they map from a disk, and
// kills the group once the first, with the mapped pages past an allowance, passes their limit.
// A limit on each process alone does not bound them: git's status in a submodule starts another
// status and keeps its own memory meanwhile, level after level. It also measures how long the
// group goes without progress, and kills it once that passes its limit: a program that works,
// however long, is not stuck.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kestrun::host {

// In memory shared with the forking process, which reads it once the reaper has ended.
struct ReaperReport {
  std::atomic<bool> memory_exceeded{false};   // the reaper killed its group for its memory
  std::atomic<bool> idle_exceeded{false};     // ... for its time without progress
  std::atomic<int64_t> idle_milliseconds{0};  // the group's time without progress so far
};
static_assert(std::atomic<int64_t>::is_always_lock_free, "shared between processes");

struct ReaperPlan {
  pid_t parent;       // the forking process: a reaper whose parent has already gone ends at once
  char* const* argv;  // the program, found on PATH, and its arguments; null-terminated
  char* const* envp;  // the program's environment; null-terminated
  const char* cwd;    // the program's working directory; nullptr keeps this one's
  int output_fd;      // becomes the program's standard output; input and error are the null device
  int report_fd;      // close-on-exec; receives errno when the program cannot be started
  rlim_t processor_seconds;   // the processor time the program and all it starts may use
  size_t memory_bytes;        // the resident memory they may hold together
  size_t mapped_allowance;    // of the pages they map from a disk, those memory_bytes leaves out
  int64_t idle_milliseconds;  // the time they may go without progress
  int exec_rule_fd;           // the rule they run under (host/exec_rule.h); -1 for none
  std::span<const int> inherited_fds;  // kept open for the program at their numbers
  ReaperReport* report;
};

// Runs in the child of fork() in a process that may have other threads, so it makes only
// async-signal-safe calls (no allocation, no lock). Never returns.
[[noreturn]] void become_reaper(const ReaperPlan& plan);

}  // namespace kestrun::host
