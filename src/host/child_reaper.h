// The process that stands between kestrun and a child program: a fork of kestrun that leads the
// child's process group, starts the program in it, waits for it and ends with its status. When
// kestrun ends, however it ends (killed outright included), the kernel's parent-death signal
// reaches the reaper, which kills its whole group: the program and whatever it started, even
// when they block without using processor time. The program also gets that signal when the
// reaper ends, so it never outlives it either.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

namespace kestrun::host {

struct ReaperPlan {
  pid_t parent;       // the forking process: a reaper whose parent has already gone ends at once
  char* const* argv;  // the program, found on PATH, and its arguments; null-terminated
  char* const* envp;  // the program's environment; null-terminated
  const char* cwd;    // the program's working directory; nullptr keeps this one's
  int output_fd;      // becomes the program's standard output; input and error are the null device
  int report_fd;      // close-on-exec; receives errno when the program cannot be started
  rlim_t processor_seconds;  // the processor time the program and all it starts may use
  rlim_t data_bytes;         // the data memory each of them may hold (setrlimit RLIMIT_DATA)
};

// Runs in the child of fork() in a process that may have other threads, so it makes only
// async-signal-safe calls (no allocation, no lock). Never returns.
[[noreturn]] void become_reaper(const ReaperPlan& plan);

}  // namespace kestrun::host
