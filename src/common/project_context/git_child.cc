#include "common/project_context/git_child.h"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/project_context/context_logger.h"
#include "common/project_context/git_exec_rule.h"
#include "host/log.h"
#include "host/system_memory.h"
#include "lang/errors.h"
#include "lang/path.h"
#include "lang/utf8.h"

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
  size_t memory_room = 0;                           // GitMemoryRoom's, when one lives
  size_t mapped_allowance = 0;                      // likewise
  std::shared_ptr<const host::ExecRule> exec_rule;  // GitUserFilters', when one lives
  std::vector<GitSharedFile> shared_files;          // GitSharedFiles', when one lives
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

bool& runs_unconfined() {
  static bool unconfined = false;
  return unconfined;
}

// The rule every git run holds, made for the git that PATH finds and the exec path it reports.
struct GitRule {
  std::string identity;                        // of that git, and of what names its exec path
  std::vector<std::string> programs;           // git_programs()
  std::string exec_path;                       // empty when git could not tell it
  std::shared_ptr<const host::ExecRule> rule;  // none where the kernel offers none
};

std::optional<host::ChildResult> run_git_under(const std::vector<std::string>& args,
                                               const std::optional<std::string>& cwd,
                                               const std::vector<std::string>& environment,
                                               const host::OutputSink& sink, int exec_rule);

// What tells one git from another: its file, and GIT_EXEC_PATH, which moves its exec path.
std::optional<std::string> git_identity(const std::string& git) {
  struct stat st;
  if (::stat(lang::path::os_path(git).c_str(), &st) != 0) return std::nullopt;
  std::string identity = git;
  for (const uint64_t number :
       {uint64_t{st.st_dev}, uint64_t{st.st_ino}, static_cast<uint64_t>(st.st_mtim.tv_sec),
        static_cast<uint64_t>(st.st_mtim.tv_nsec)}) {
    identity += '\0';
    identity += std::to_string(number);
  }
  if (const char* exec_path = std::getenv("GIT_EXEC_PATH")) {
    identity += '\0';
    identity += exec_path;
  }
  return identity;
}

// The rule for the git PATH finds now, asked of it once (`git --exec-path`, under a rule that
// admits that git alone) and kept while it stays the same; none where the kernel offers no
// rule, PATH finds no git (which then cannot run either), or one that is no ELF program: a
// script that starts another git would need programs no rule of git's names.
std::shared_ptr<const GitRule> git_rule() {
  static const bool offered = host::kernel_offers_exec_rule();
  if (!offered) return nullptr;
  const std::optional<std::string> git = program_on_path("git", executable_search_path());
  if (!git || !is_elf_program(*git)) return nullptr;
  const std::optional<std::string> identity = git_identity(*git);
  if (!identity) return nullptr;
  static std::mutex mutex;
  static std::shared_ptr<const GitRule> kept;
  {
    const std::lock_guard lock(mutex);
    if (kept && kept->identity == *identity) return kept;
  }
  auto made = std::make_shared<GitRule>();
  made->identity = *identity;
  made->programs = git_programs(*git, "");
  const std::optional<host::ExecRule> git_alone = host::ExecRule::admitting(made->programs);
  if (!git_alone) return nullptr;
  const std::optional<host::ChildResult> printed =
      run_git_under({"--exec-path"}, "/", {}, nullptr, git_alone->descriptor());
  if (printed && printed->exit_status == 0 && printed->output.ends_with('\n') &&
      printed->output.size() > 1) {
    made->exec_path = lang::utf8::decode_surrogateescape(
        std::string_view(printed->output).substr(0, printed->output.size() - 1));
    made->programs = git_programs(*git, made->exec_path);
  }
  std::optional<host::ExecRule> rule = host::ExecRule::admitting(made->programs);
  if (!rule) return nullptr;
  made->rule = std::make_shared<const host::ExecRule>(std::move(*rule));
  const std::lock_guard lock(mutex);
  kept = made;
  return kept;
}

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
  std::shared_ptr<const host::ExecRule> exec_rule;
  if (!runs_unconfined()) {
    exec_rule = thread_lookup().exec_rule;
    if (!exec_rule) {
      if (const std::shared_ptr<const GitRule> rule = git_rule()) exec_rule = rule->rule;
    }
  }
  return run_git_under(args, cwd, environment, sink, exec_rule ? exec_rule->descriptor() : -1);
}

namespace {

std::optional<host::ChildResult> run_git_under(const std::vector<std::string>& args,
                                               const std::optional<std::string>& cwd,
                                               const std::vector<std::string>& environment,
                                               const host::OutputSink& sink, int exec_rule) {
  const GitLookup lookup;
  ThreadLookup& current = thread_lookup();
  std::vector<std::string> argv{"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  // The rule bars git from the descriptors of a process outside it, kestrun's: git reads the
  // files it holds itself, which the gits it starts hold too.
  std::vector<int> inherited_fds;
  if (exec_rule >= 0) {
    for (const GitSharedFile& file : current.shared_files) {
      inherited_fds.push_back(file.fd);
      const std::string own = "/proc/self/fd/" + std::to_string(file.fd);
      for (std::string& argument : argv) {
        if (argument.ends_with("=" + file.path)) {
          argument.replace(argument.size() - file.path.size(), std::string::npos, own);
        }
      }
    }
  }
  // No lookup needs a remote; a partial clone's status would fetch what it lacks, running the
  // upload program, command or remote helper its configuration names. An empty list of allowed
  // protocols refuses them all, whatever the configuration allows.
  std::vector<std::string> variables{std::string(kGitOffVariable) + "=", "GIT_ALLOW_PROTOCOL="};
  variables.insert(variables.end(), environment.begin(), environment.end());
  const auto time_left =
      std::chrono::floor<std::chrono::milliseconds>(*current.deadline - Clock::now());
  std::optional<host::ChildResult> result;
  if (time_left.count() <= 0) {
    result = host::ChildResult{-SIGKILL, {}, host::ChildStop::kTimeLimit};
  } else if (current.idle_left.count() <= 0) {
    result = host::ChildResult{-SIGKILL, {}, host::ChildStop::kIdleLimit};
  } else {
    try {
      result = host::run_child(argv, cwd,
                               {time_left, current.idle_left, memory_limit(), kGitOutputLimit,
                                current.mapped_allowance, exec_rule, inherited_fds},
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

}  // namespace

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

GitUserFilters::GitUserFilters(const std::vector<std::string>& commands)
    : previous_(thread_lookup().exec_rule) {
  if (commands.empty() || runs_unconfined()) return;
  const std::shared_ptr<const GitRule> rule = git_rule();
  if (!rule) return;
  std::vector<std::string> programs = rule->programs;
  std::ranges::copy(user_filter_programs(commands, rule->exec_path), std::back_inserter(programs));
  if (std::optional<host::ExecRule> wider = host::ExecRule::admitting(programs)) {
    thread_lookup().exec_rule = std::make_shared<const host::ExecRule>(std::move(*wider));
  }
}

GitUserFilters::~GitUserFilters() { thread_lookup().exec_rule = previous_; }

GitSharedFiles::GitSharedFiles(std::vector<GitSharedFile> files)
    : previous_(std::exchange(thread_lookup().shared_files, std::move(files))) {}

GitSharedFiles::~GitSharedFiles() { thread_lookup().shared_files = std::move(previous_); }

ScopedGitRunsUnconfined::ScopedGitRunsUnconfined()
    : previous_(std::exchange(runs_unconfined(), true)) {}

ScopedGitRunsUnconfined::~ScopedGitRunsUnconfined() { runs_unconfined() = previous_; }

ScopedGitLimits::ScopedGitLimits(GitLimits limits)
    : previous_(std::exchange(project_context::limits(), limits)) {}

ScopedGitLimits::~ScopedGitLimits() { limits() = previous_; }

}  // namespace kestrun::common::project_context
