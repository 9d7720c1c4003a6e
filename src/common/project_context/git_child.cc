#include "common/project_context/git_child.h"

#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/project_context/context_logger.h"
#include "host/log.h"
#include "host/system_memory.h"
#include "lang/errors.h"

namespace kestrun::common::project_context {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kMebibyte = uint64_t{1} << 20;
// What git holds of its own beside a file it hashes: "git status" on 300,000 files holds 180 MB.
constexpr uint64_t kGitOwnMemory = 256 * kMebibyte;
// Of the system's memory, what a room leaves at least to the system and to kestrun itself.
constexpr uint64_t kSystemReserve = 1024 * kMebibyte;

// The output kestrun keeps of a run. The lookups print a line; a status listing of a million
// changed files, 64 MB, is dirty whether it ends or not.
constexpr size_t kGitOutputLimit = size_t{64} << 20;

GitLimits& limits() {
  static GitLimits limits;
  return limits;
}

// The lookup open on this thread, and the innermost watch of its stopped runs.
struct ThreadLookup {
  std::optional<Clock::time_point> deadline;
  std::chrono::milliseconds idle_left{0};
  FailedGitRuns* watch = nullptr;
  size_t memory_room = 0;       // GitMemoryRoom's, when one lives
  size_t mapped_allowance = 0;  // likewise
};

ThreadLookup& thread_lookup() {
  thread_local ThreadLookup lookup;
  return lookup;
}

// The command as git's own name for it: "git", the sub-command and its options, without the
// settings given before it and the paths after "--" (names from the repository, which may hold
// anything, line breaks included).
std::string command_name(const std::vector<std::string>& args) {
  std::string name = "git";
  size_t i = 0;
  while (i < args.size() && args[i].starts_with("-")) i += args[i] == "-c" ? 2 : 1;
  for (; i < args.size() && args[i] != "--"; ++i) name += " " + args[i];
  return name;
}

std::string time_text(std::chrono::milliseconds limit) {
  if (limit.count() % 60000 == 0) return std::to_string(limit.count() / 60000) + " min";
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

std::string size_text(size_t bytes) {
  if (bytes % (size_t{1} << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
  if (bytes % (size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

size_t memory_limit() { return std::max(limits().memory, thread_lookup().memory_room); }

// The limit that stopped a run, in words.
std::string limit_text(host::ChildStop stop) {
  switch (stop) {
    case host::ChildStop::kTimeLimit:
      return "its time limit of " + time_text(limits().time);
    case host::ChildStop::kIdleLimit:
      return "its limit of " + time_text(limits().idle) + " without progress";
    case host::ChildStop::kMemoryLimit:
      return "its memory limit of " + size_text(memory_limit());
    case host::ChildStop::kOutputLimit:
      return "its output limit of " + size_text(kGitOutputLimit);
    case host::ChildStop::kNone:
      break;
  }
  return "a signal";
}

// A failure only counts where a watch is open on its command; elsewhere it is an answer (no
// commit yet, no remote named "origin").
void note_failure(const std::vector<std::string>& args, const std::string& how) {
  FailedGitRuns* watch = thread_lookup().watch;
  if (watch == nullptr || !watch->watches(args)) return;
  project_context_logger().warning(command_name(args) + " " + how +
                                   "; the scan goes on without its answer");
  watch->note();
}

}  // namespace

std::optional<host::ChildResult> run_git(const std::vector<std::string>& args,
                                         const std::optional<std::string>& cwd,
                                         const std::vector<std::string>& environment,
                                         const host::OutputSink& sink) {
  const GitLookup lookup;
  std::vector<std::string> argv{"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  // No lookup needs a remote; a partial clone's status would fetch what it lacks, running the
  // upload program, command or remote helper its configuration names. An empty list of allowed
  // protocols refuses them all, whatever the configuration allows.
  std::vector<std::string> variables{std::string(kGitOffVariable) + "=", "GIT_ALLOW_PROTOCOL="};
  variables.insert(variables.end(), environment.begin(), environment.end());
  ThreadLookup& current = thread_lookup();
  const auto time_left =
      std::chrono::floor<std::chrono::milliseconds>(*current.deadline - Clock::now());
  std::optional<host::ChildResult> result;
  if (time_left.count() <= 0) {
    result = host::ChildResult{-SIGKILL, {}, host::ChildStop::kTimeLimit};
  } else if (current.idle_left.count() <= 0) {
    result = host::ChildResult{-SIGKILL, {}, host::ChildStop::kIdleLimit};
  } else {
    try {
      result = host::run_child(
          argv, cwd,
          {time_left, current.idle_left, memory_limit(), kGitOutputLimit, current.mapped_allowance},
          variables, sink);
    } catch (const lang::OsError& error) {
      note_failure(args, "could not start (" + error.strerror_text() + ")");
      return std::nullopt;
    }
    if (result) current.idle_left -= result->idle;
  }
  if (!result) {
    note_failure(args, "could not be awaited");
  } else if (result->stopped_by != host::ChildStop::kNone) {
    // A word for each run stopped: the scan goes on without what git would have said.
    project_context_logger().warning(command_name(args) + " was stopped at " +
                                     limit_text(result->stopped_by) +
                                     "; the scan goes on without its answer");
    if (FailedGitRuns* watch = current.watch) watch->note();
  } else if (result->exit_status < 0) {
    note_failure(args, "was ended by signal " + std::to_string(-result->exit_status));
  } else if (result->exit_status != 0) {
    note_failure(args, "failed with exit status " + std::to_string(result->exit_status));
  }
  return result;
}

bool stopped(const host::ChildResult& result) {
  return result.stopped_by != host::ChildStop::kNone || result.exit_status < 0;
}

GitLookup::GitLookup() : opened_(!thread_lookup().deadline) {
  if (!opened_) return;
  thread_lookup().deadline = Clock::now() + limits().time;
  thread_lookup().idle_left = limits().idle;
}

GitLookup::~GitLookup() {
  if (opened_) thread_lookup().deadline.reset();
}

GitMemoryRoom::GitMemoryRoom(const RepositorySpace& space)
    : previous_room_(thread_lookup().memory_room),
      previous_mapped_allowance_(thread_lookup().mapped_allowance) {
  ThreadLookup& current = thread_lookup();
  // The system's memory is looked up only for a file that widens the room at all.
  if (space.largest_file > 0 && space.largest_file >= smallest_file_widening_git_memory()) {
    current.memory_room = git_memory_room(space.largest_file, host::system_memory());
  }
  const uint64_t occupied = space.git_folders + std::min(space.largest_file, UINT64_MAX / 2);
  current.mapped_allowance = static_cast<size_t>(std::min<uint64_t>(occupied, SIZE_MAX));
}

GitMemoryRoom::~GitMemoryRoom() {
  thread_lookup().memory_room = previous_room_;
  thread_lookup().mapped_allowance = previous_mapped_allowance_;
}

size_t git_memory_room(uint64_t largest_file_bytes, uint64_t system_bytes) {
  const uint64_t kept = std::max(kSystemReserve, system_bytes / 8);
  const uint64_t most = system_bytes > kept ? system_bytes - kept : 0;
  const uint64_t wanted = std::min(largest_file_bytes, UINT64_MAX / 4) * 2 + kGitOwnMemory;
  // Whole MiB, as the warnings name the limit.
  const uint64_t room =
      std::min((wanted + kMebibyte - 1) / kMebibyte, most / kMebibyte) * kMebibyte;
  return static_cast<size_t>(std::min<uint64_t>(room, SIZE_MAX));
}

uint64_t smallest_file_widening_git_memory() {
  return limits().memory > kGitOwnMemory ? (limits().memory - kGitOwnMemory) / 2 + 1 : 0;
}

FailedGitRuns::FailedGitRuns(std::vector<std::string> args)
    : args_(std::move(args)), outer_(std::exchange(thread_lookup().watch, this)) {}

FailedGitRuns::~FailedGitRuns() { thread_lookup().watch = outer_; }

void FailedGitRuns::note() {
  any_ = true;
  if (outer_ != nullptr) outer_->note();
}

ScopedGitLimits::ScopedGitLimits(GitLimits limits)
    : previous_(std::exchange(project_context::limits(), limits)) {}

ScopedGitLimits::~ScopedGitLimits() { limits() = previous_; }

}  // namespace kestrun::common::project_context
