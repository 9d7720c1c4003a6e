#include "common/project_context/git_child.h"

#include <utility>

#include "lang/errors.h"

namespace kestrun::common::project_context {

namespace {

// "git status" on a tree of 300,000 committed files takes 0.4 s warm and 1.2 s with a cold
// file cache; the limit leaves room for trees many times that size on a busy machine.
constexpr std::chrono::seconds kGitTimeLimit{60};

std::chrono::milliseconds& time_limit() {
  static std::chrono::milliseconds limit = kGitTimeLimit;
  return limit;
}

}  // namespace

std::optional<host::ChildResult> run_git(const std::vector<std::string>& args,
                                         const std::optional<std::string>& cwd) {
  std::vector<std::string> argv{"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  try {
    return host::run_child(argv, cwd, time_limit());
  } catch (const lang::OsError&) {
    return std::nullopt;
  }
}

ScopedGitTimeLimit::ScopedGitTimeLimit(std::chrono::milliseconds limit)
    : previous_(std::exchange(time_limit(), limit)) {}

ScopedGitTimeLimit::~ScopedGitTimeLimit() { time_limit() = previous_; }

}  // namespace kestrun::common::project_context
