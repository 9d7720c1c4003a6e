#include "common/project_context/git_child.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/log.h"
#include "lang/errors.h"

namespace kestrun::common::project_context {

namespace {

// "git status" on a tree of 300,000 committed files takes 0.4 s warm and 1.2 s with a cold
// file cache; the limit leaves room for trees many times that size on a busy machine.
constexpr std::chrono::seconds kGitTimeLimit{60};

// "git status" on a tree of 300,000 files holds 210 MB as data, 160 MB of it the stacks of the
// twenty threads that read its index; pack files, however large, are mapped to be read and do
// not count. A ref linked to /dev/zero, which git reads without end, fails at this limit within
// seconds instead of filling the machine's memory.
constexpr size_t kGitDataLimit = size_t{1} << 30;

// Mapped files are no data, and git maps some whole and reads them through: the ref store
// "packed-refs", a work-tree file it hashes. A sparse 16 GB one would fill 16 GB of memory (on a
// tmpfs for good). Git refuses any one mapping past this, and fails as past the data limit; its
// pack windows are 1 GiB at most unless configured otherwise, so a large pack still maps.
constexpr std::string_view kGitMapLimitVariable = "GIT_MMAP_LIMIT";
constexpr size_t kGitMapLimit = size_t{1} << 30;

// The map limit, unless the user gave git one: theirs stands.
std::vector<std::string> git_environment() {
  if (std::getenv(std::string(kGitMapLimitVariable).c_str()) != nullptr) return {};
  return {std::string(kGitMapLimitVariable) + "=" + std::to_string(kGitMapLimit)};
}

std::chrono::milliseconds& time_limit() {
  static std::chrono::milliseconds limit = kGitTimeLimit;
  return limit;
}

const host::Logger& logger() {
  static const host::Logger logger{"kestrun.common.project_context"};
  return logger;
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

std::string limit_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

}  // namespace

std::optional<host::ChildResult> run_git(const std::vector<std::string>& args,
                                         const std::optional<std::string>& cwd) {
  std::vector<std::string> argv{"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::optional<host::ChildResult> result;
  try {
    result = host::run_child(argv, cwd, time_limit(), kGitDataLimit, git_environment());
  } catch (const lang::OsError&) {
    return std::nullopt;
  }
  if (result && result->timed_out) {
    // A minute of silence deserves a word: the scan goes on without what git would have said.
    logger().warning(command_name(args) + " was stopped at its time limit of " +
                     limit_text(time_limit()) + "; the scan goes on without its answer");
    return std::nullopt;
  }
  return result;
}

ScopedGitTimeLimit::ScopedGitTimeLimit(std::chrono::milliseconds limit)
    : previous_(std::exchange(time_limit(), limit)) {}

ScopedGitTimeLimit::~ScopedGitTimeLimit() { time_limit() = previous_; }

}  // namespace kestrun::common::project_context
