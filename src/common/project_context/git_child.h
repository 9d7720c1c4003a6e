// One run of the git program for the project-context lookups. A scanned repository can make
// git wait forever (a FIFO where git reads its configuration, index or ignore rules) or read
// without end (a ref linked to /dev/zero, a sparse file git maps whole), so every run has
// standard input empty, a time limit and memory limits; a run past the time limit counts as
// failed, with a warning on the logger "kestrun.common.project_context" that names the command
// and the limit, and one that runs out of memory fails as git fails.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "host/child_process.h"

namespace kestrun::common::project_context {

// "git" + args in `cwd` (none: the process's working directory). Nothing when git cannot
// start, the wait fails, or git has not ended within the time limit.
std::optional<host::ChildResult> run_git(const std::vector<std::string>& args,
                                         const std::optional<std::string>& cwd);

// For tests only: a shorter limit, so that a hanging git costs them little.
class ScopedGitTimeLimit {
 public:
  explicit ScopedGitTimeLimit(std::chrono::milliseconds limit);
  ~ScopedGitTimeLimit();
  ScopedGitTimeLimit(const ScopedGitTimeLimit&) = delete;
  ScopedGitTimeLimit& operator=(const ScopedGitTimeLimit&) = delete;

 private:
  std::chrono::milliseconds previous_;
};

}  // namespace kestrun::common::project_context
