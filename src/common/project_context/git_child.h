// One run of the git program for the project-context lookups. A scanned repository can make
// git wait forever (a FIFO where git reads its configuration, index or ignore rules), read
// without end (a ref linked to /dev/zero, a sparse file git maps whole) or start git again and
// again (a chain of populated submodules, each status starting the next). So every run has
// standard input empty, a limit on the memory git and all it starts hold together and one on the
// output kept, and all runs of one lookup share two time limits: a short one on the time git
// goes without progress, which stops a git that is stuck, and a long one on the whole, which
// stops a git that works without end but leaves a real repository, however large, its answer.
// A run that a limit stopped fails, with a warning on the logger
// "kestrun.common.project_context" that names the command and the limit. Where the kernel holds
// the rule of host/exec_rule.h, every run, with all it starts, may execute git alone
// (git_exec_rule.h): whatever a repository makes git start fails.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/child_process.h"
#include "host/exec_rule.h"

namespace kestrun::common::project_context {

// Every git run here carries this variable with an empty value, which git takes as no program
// for a command setting and as false for a yes/no one. "--config-env=<key>=" it sets <key> so,
// whatever the key holds ("-c" splits a setting at its first "=").
inline constexpr std::string_view kGitOffVariable = "KESTRUN_GIT_OFF";

// "git" + args in `cwd` (none: the process's working directory), with `environment` entries as
// host::run_child takes them, and the output handed to `sink` when there is one. Nothing when
// git cannot start or the wait fails. A run that a limit stopped, or that did not start because
// its lookup's time had run out, says so in `stopped_by`.
std::optional<host::ChildResult> run_git(const std::vector<std::string>& args,
                                         const std::optional<std::string>& cwd,
                                         const std::vector<std::string>& environment = {},
                                         const host::OutputSink& sink = nullptr);

// True when not git but a limit ended the run: one of kestrun's, or a signal, which only
// something outside git sends it (the processor-time limit, the system short of memory).
bool stopped(const host::ChildResult& result);

// All git runs of this thread while the first GitLookup lives share its time limits, so that a
// lookup (a context capture, a dirty test with its listings) ends in bounded time whatever the
// repository makes git do. A run outside any lookup is a lookup of its own.
class GitLookup {
 public:
  GitLookup();
  ~GitLookup();
  GitLookup(const GitLookup&) = delete;
  GitLookup& operator=(const GitLookup&) = delete;

 private:
  bool opened_;
};

// Tells whether the git run of `args` on this thread gave no answer of git's while it lives: it
// could not start, a limit stopped it, or git failed (a non-zero exit status). A run made through
// a runner that Python code replaced counts when it reaches run_git with these arguments; the
// runner's other questions meanwhile are its own, and count only when a limit stopped them, as
// every run does. A watched run that fails without a limit's stop gets a warning too, as a
// stopped one does everywhere: where a failure is watched, it changes an answer.
class FailedGitRuns {
 public:
  explicit FailedGitRuns(std::vector<std::string> args);
  ~FailedGitRuns();
  FailedGitRuns(const FailedGitRuns&) = delete;
  FailedGitRuns& operator=(const FailedGitRuns&) = delete;

  bool any() const { return any_; }
  bool watches(const std::vector<std::string>& args) const { return args == args_; }
  // Counts a failed run here and in the watches this one lies within.
  void note();

 private:
  std::vector<std::string> args_;
  FailedGitRuns* outer_;
  bool any_ = false;
};

// What a repository occupies on disk, which bounds what git's status may map of it.
struct RepositorySpace {
  // The largest tracked file below the scanned folder (largest_tracked_file.h).
  uint64_t largest_file = 0;
  // The git folders of the work trees the status enters (git_folder_space.h).
  uint64_t git_folders = 0;
};

// While it lives, each git run of this thread may hold what hashing the largest file of the
// repository takes, and map what the repository occupies besides. Git maps a file whose path has
// a conversion (`text=auto`, core.autocrlf) and holds its committed or its converted copy
// besides, each about the file's size, and the mapped file is memory too on a memory-backed
// file system: the room is twice the file's space on disk and what git holds of its own beside
// it, never less than the memory limit of every run (GitLimits::memory) nor more than the
// system gives (git_memory_room). Git also keeps the pages of its packs mapped for every object
// it reads; pages mapped from a disk count against the room only past the space of the git
// folders and of the largest file, so that only what occupies nothing (a sparse file mapped
// whole) shares the room with what git holds.
class GitMemoryRoom {
 public:
  explicit GitMemoryRoom(const RepositorySpace& space);
  ~GitMemoryRoom();
  GitMemoryRoom(const GitMemoryRoom&) = delete;
  GitMemoryRoom& operator=(const GitMemoryRoom&) = delete;

 private:
  size_t previous_room_;
  size_t previous_mapped_allowance_;
};

// The memory GitMemoryRoom lets git hold for `largest_file_bytes`, before the limit of every run
// is applied: whole MiB, and no more than `system_bytes` (host::system_memory()) less what the
// system and kestrun keep for themselves, an eighth of it and at least 1 GiB.
size_t git_memory_room(uint64_t largest_file_bytes, uint64_t system_bytes);

// The size from which a file makes a GitMemoryRoom larger than the limit every run has.
uint64_t smallest_file_widening_git_memory();

struct GitLimits {
  // Of one lookup, all its runs together: the time git spends without progress (host::
  // ChildLimits::idle), blocked on a FIFO or a lock. Git that works, hashing a large file or
  // reading a cold disk on a busy machine, progresses all along; a FIFO at each place git reads
  // costs a scan that captures two contexts well under a minute.
  std::chrono::milliseconds idle{20000};
  // Of one lookup, all its runs together, however busy git is: a repository can make git work
  // without end (wildcard ignore lines, crafted packs). A status that takes a few minutes on a
  // real repository still answers.
  std::chrono::milliseconds time{300000};
  // Of one run, git and all it starts together, resident: what the system cannot take back and
  // the pages of files git maps from a disk (host::ChildLimits::memory), unless a GitMemoryRoom
  // gives more and lets git map what the repository occupies besides. "git status" holds 180 MB on
  // 300,000 files and 1.15 GB for a 600 MB file renamed and changed. With the output kept and
  // kestrun's own memory, a scan stays under 2.5 GB however git grows: nested submodules, a ref
  // linked to /dev/zero, a sparse file git maps whole.
  size_t memory = size_t{1792} << 20;
};

// While it lives, each git run of this thread may also execute the programs the user's own filter
// drivers name, their `commands` as git's configuration holds them (git_exec_rule.h): a status
// that hashes a file again runs them, as plain git does.
class GitUserFilters {
 public:
  explicit GitUserFilters(const std::vector<std::string>& commands);
  ~GitUserFilters();
  GitUserFilters(const GitUserFilters&) = delete;
  GitUserFilters& operator=(const GitUserFilters&) = delete;

 private:
  std::shared_ptr<const host::ExecRule> previous_;
};

// A descriptor of this process that git runs read, and the path their arguments name it by:
// /proc/<pid>/fd/<fd>.
struct GitSharedFile {
  int fd;
  std::string path;
};

// While it lives, each git run of this thread may read these files. Under the kernel's rule git
// cannot open a descriptor of a process outside the rule: the run then holds each at its own
// number, as does everything it starts, and its arguments name /proc/self/fd/<fd> instead. A
// file that one of them includes is named by its number alone, relative to the including file.
class GitSharedFiles {
 public:
  explicit GitSharedFiles(std::vector<GitSharedFile> files);
  ~GitSharedFiles();
  GitSharedFiles(const GitSharedFiles&) = delete;
  GitSharedFiles& operator=(const GitSharedFiles&) = delete;

 private:
  std::vector<GitSharedFile> previous_;
};

// For tests only: git runs under no rule of the kernel's, as where the system offers none.
class ScopedGitRunsUnconfined {
 public:
  ScopedGitRunsUnconfined();
  ~ScopedGitRunsUnconfined();
  ScopedGitRunsUnconfined(const ScopedGitRunsUnconfined&) = delete;
  ScopedGitRunsUnconfined& operator=(const ScopedGitRunsUnconfined&) = delete;

 private:
  bool previous_;
};

// For tests only: smaller limits, so that what they stop costs them little.
class ScopedGitLimits {
 public:
  explicit ScopedGitLimits(GitLimits limits);
  ~ScopedGitLimits();
  ScopedGitLimits(const ScopedGitLimits&) = delete;
  ScopedGitLimits& operator=(const ScopedGitLimits&) = delete;

 private:
  GitLimits previous_;
};

}  // namespace kestrun::common::project_context
