// Runs a program as a child process the way subprocess.run(argv, cwd=..., stdin=DEVNULL,
// stdout=PIPE, stderr=DEVNULL, process_group=0, timeout=...) does: an argument list and no
// shell, the program found on PATH, standard input empty. The child (a reaper, host/
// child_reaper.h, with the program under it) leads a process group of its own, so that ending
// it also ends whatever the program started, and the group ends with this process however this
// process ends. The wait ends on an interrupt (host/interrupt.h), which kills the group and
// passes on.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kestrun::host {

struct ChildResult {
  int exit_status;  // the exit code, or -N when signal N ended the child
  std::string output;
  // Not ended within the time limit: its process group was killed, the output may be cut short
  // and the exit status is that of SIGKILL.
  bool timed_out = false;
};

// Nothing when the program cannot be started (not found, `cwd` missing or not a directory).
// Failures of the pipe or of the wait itself raise lang::OsError. The program and each process
// it starts may hold `data_limit` bytes as data: heap and other private memory they write,
// thread stacks included (the stack limit, which sizes them, at most Linux's default), but not
// files mapped to be read, such as git's pack files. Past it an allocation fails, as when
// memory runs out. `environment` holds "NAME=value" entries set over this process's own.
std::optional<ChildResult> run_child(const std::vector<std::string>& argv,
                                     const std::optional<std::string>& cwd,
                                     std::chrono::milliseconds time_limit, size_t data_limit,
                                     const std::vector<std::string>& environment = {});

}  // namespace kestrun::host
