// Runs a program as a child process the way subprocess.run(argv, cwd=..., stdout=PIPE,
// stderr=DEVNULL) does: an argument list and no shell, the program found on PATH, standard
// input inherited. The wait has no time-out but ends on an interrupt (host/interrupt.h), which
// kills the child and passes on.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kestrun::host {

struct ChildResult {
  int exit_status;  // the exit code, or -N when signal N ended the child
  std::string output;
};

// Nothing when the program cannot be started (not found, `cwd` missing or not a directory).
// Failures of the pipe or of the wait itself raise lang::OsError.
std::optional<ChildResult> run_child(const std::vector<std::string>& argv,
                                     const std::optional<std::string>& cwd = std::nullopt);

}  // namespace kestrun::host
