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
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrun::host {

// The limit of run_child that ended a child, if one did.
enum class ChildStop { kNone, kTimeLimit, kIdleLimit, kMemoryLimit, kOutputLimit };

struct ChildResult {
  int exit_status;  // the exit code, or -N when signal N ended the child
  std::string output;
  // When a limit ended the child, its process group was killed, the output may be cut short and
  // the exit status is that of SIGKILL.
  ChildStop stopped_by = ChildStop::kNone;
  // How long the program and all it started went without progress, as the idle limit counts it.
  std::chrono::milliseconds idle{0};
};

struct ChildLimits {
  // Of the whole run, however busy the program is.
  std::chrono::milliseconds time;
  // Of the time the program and every process it starts go without progress together: none of
  // them using processor time, ready to run or waiting on a disk, as one blocked on a FIFO or a
  // lock (host/child_reaper.h).
  std::chrono::milliseconds idle;
  // The resident memory of the program and every process it starts, together, measured often:
  // what the system cannot take back, and the pages of files they map from a disk past
  // `mapped_allowance` (host/child_reaper.h).
  size_t memory;
  // The standard output kept; output handed to a sink is not kept and has no limit.
  size_t output;
  // Pages mapped from a disk that `memory` leaves out: what the files the program is there to
  // read occupy, which it may map whole without holding anything.
  size_t mapped_allowance = 0;
  // The rule of host/exec_rule.h that the program and every process it starts run under, by
  // its descriptor (ExecRule::descriptor); -1 for none.
  int exec_rule = -1;
  // Descriptors of this process that the program, and all it starts, hold open at their numbers.
  std::vector<int> inherited_fds = {};
};

// Takes standard output in chunks, as the program writes it.
using OutputSink = std::function<void(std::string_view)>;

// Nothing when the program cannot be started (not found, `cwd` missing or not a directory).
// Failures of the pipe or of the wait itself raise lang::OsError. Past any of its limits, the
// program and everything it started are killed. `environment` holds "NAME=value" entries set
// over this process's own, and bare "NAME" entries that leave a variable out.
std::optional<ChildResult> run_child(const std::vector<std::string>& argv,
                                     const std::optional<std::string>& cwd,
                                     const ChildLimits& limits,
                                     const std::vector<std::string>& environment = {},
                                     const OutputSink& sink = nullptr);

}  // namespace kestrun::host
