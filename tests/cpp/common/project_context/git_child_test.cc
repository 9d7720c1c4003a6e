// The limits of the git runs: two time limits for all runs of a lookup, one memory limit for each
// run with everything git starts, and a word for each run they stop.
#include "common/project_context/git_child.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../lang/scratch_directory.h"
#include "common/project_context/git_facts.h"
#include "host/system_memory.h"
#include "warning_lines.h"

namespace kestrun::common::project_context {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// git running a shell command of its own, as an alias: git, then whatever the command starts.
std::vector<std::string> git_running(const std::string& command) {
  return {"-c", "alias.job=!" + command, "job"};
}

TEST(GitChild, TheRunsOfOneLookupShareItsTimeWithoutProgress) {
  const ScopedGitRunsUnconfined shells;  // the jobs are the shell's
  const ScopedGitLimits short_limits({.idle = milliseconds(500)});
  {
    const GitLookup lookup;
    const auto start = steady_clock::now();
    const auto stuck = run_git(git_running("sleep 5"), std::nullopt);
    const auto after = run_git({"--version"}, std::nullopt);
    EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(2));
    ASSERT_TRUE(stuck.has_value() && after.has_value());
    EXPECT_EQ(stuck->stopped_by, host::ChildStop::kIdleLimit);
    EXPECT_EQ(after->stopped_by, host::ChildStop::kIdleLimit);
  }
  const auto alone = run_git({"--version"}, std::nullopt);  // a lookup of its own
  ASSERT_TRUE(alone.has_value());
  EXPECT_EQ(alone->stopped_by, host::ChildStop::kNone);
  EXPECT_TRUE(alone->output.starts_with("git version")) << alone->output;
}

TEST(GitChild, ARunPastItsMemoryLimitIsStoppedNotedAndNamed) {
  const ScopedGitRunsUnconfined shells;  // the jobs are the shell's
  const ScopedGitLimits small_limits({.memory = size_t{50} << 20});
  WarningLines warnings;
  const std::vector<std::string> job =
      git_running("head -c 80000000 /dev/zero | tail -c 80000000 | sleep 5");
  const FailedGitRuns outer(job);
  {
    const FailedGitRuns inner(job);
    // `tail` holds 80 MB until the sleeping reader takes them.
    const auto result = run_git(job, std::nullopt);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->stopped_by, host::ChildStop::kMemoryLimit);
    EXPECT_TRUE(inner.any());
  }
  EXPECT_TRUE(outer.any());
  const FailedGitRuns later({"--version"});
  EXPECT_EQ(run_git({"--version"}, std::nullopt)->exit_status, 0);
  EXPECT_FALSE(later.any());
  EXPECT_EQ(warnings.lines,
            std::vector<std::string>{"kestrun.common.project_context: git job was stopped at its "
                                     "memory limit of 50 MiB; the scan goes on without its "
                                     "answer"});
}

TEST(GitChild, AGitThatWorksIsStoppedAtTheTimeLimitOfItsLookupOnly) {
  const ScopedGitRunsUnconfined shells;  // the jobs are the shell's
  const ScopedGitLimits short_limits({.idle = milliseconds(300), .time = milliseconds(1500)});
  WarningLines warnings;
  const auto start = steady_clock::now();
  const auto busy = run_git(git_running("while :; do :; done"), std::nullopt);
  EXPECT_GE(steady_clock::now() - start, milliseconds(1400));  // never stopped as idle
  ASSERT_TRUE(busy.has_value());
  EXPECT_EQ(busy->stopped_by, host::ChildStop::kTimeLimit);
  EXPECT_EQ(warnings.lines,
            std::vector<std::string>{"kestrun.common.project_context: git job was stopped at its "
                                     "time limit of 1500 ms; the scan goes on without its "
                                     "answer"});
}

// A repository in `folder` holding what the shell commands `make_files` write, committed with
// `git_options` and then touched, so that git's status hashes the files again.
void commit_then_touch(const std::string& folder, const std::string& make_files,
                       const std::string& git_options = "") {
  const std::string line = "cd '" + folder + "' && git init -q && " + make_files + " && git " +
                           git_options +
                           " add . && git -c user.name=t -c user.email=t@x commit -q -m files "
                           "&& touch -d '1 minute ago' * >/dev/null 2>&1";
  ASSERT_EQ(std::system(line.c_str()), 0);
}

// Git hashes a committed file again when its time stamp changed, for as long as the file takes:
// it works all along, and the tree is clean.
TEST(GitChild, AStatusHashingALargeFileLongerThanTheTimeWithoutProgressAnswersClean) {
  lang::ScratchDirectory scratch;
  commit_then_touch(scratch.path(), "head -c 400000000 /dev/zero > big", "-c core.compression=0");
  const ScopedGitLimits short_limits({.idle = milliseconds(200)});
  WarningLines warnings;
  EXPECT_FALSE(is_dirty(scratch.path()));
  EXPECT_EQ(warnings.lines, std::vector<std::string>{});
}

// Git maps a touched file whose path has a conversion and holds the committed copy besides:
// more than the limit of every run, which the room for the largest tracked file widens.
TEST(GitChild, AStatusHasRoomToHashTheLargestTrackedFileWithItsConversion) {
  lang::ScratchDirectory scratch;
  commit_then_touch(scratch.path(),
                    "echo '* text=auto' > .gitattributes && "
                    "yes 'a line of ordinary text' | head -c 48000000 > big.txt");
  const ScopedGitLimits small_limits({.memory = size_t{40} << 20});
  WarningLines warnings;
  EXPECT_FALSE(is_dirty(scratch.path()));
  EXPECT_EQ(warnings.lines, std::vector<std::string>{});
}

// A repository can name any folder its work tree and list there a large file it does not hold:
// only files below the scanned folder widen the room. The ref leads git's status to read without
// end, so that the warning names the limit that applied.
TEST(GitChild, OnlyAFileBelowTheScannedFolderWidensTheRoom) {
  const struct {
    const char* work_tree;  // core.worktree, from the git folder; none: the default
    const char* top;        // the work tree's top, from the scratch folder
    const char* big_file;   // from the top
    bool widens;
  } cases[] = {{nullptr, "repo", "big", true},
               {"../../elsewhere", "elsewhere", "big", false},
               {"../..", ".", "big", false},
               {"../..", ".", "repo/big", true}};
  for (const auto& c : cases) {
    lang::ScratchDirectory scratch;
    const std::string repo = scratch.path() + "/repo";
    const std::string top = scratch.path() + "/" + c.top;
    const std::string git = "git --git-dir='" + repo + "/.git' ";
    const std::string line =
        "mkdir -p '" + repo + "' '" + scratch.path() + "/elsewhere' && cd '" + repo +
        "' && git init -q && " +
        (c.work_tree ? std::string("git config core.worktree '") + c.work_tree + "' && " : "") +
        "cd '" + top + "' && head -c 30000000 /dev/urandom > '" + c.big_file + "' && " + git +
        "add '" + c.big_file + "' && " + git +
        "-c user.name=t -c user.email=t@x commit -q -m f && " + "ln -sf /dev/zero '" + repo +
        "/.git/refs/heads/'\"$(" + git + "branch --show-current)\"";
    ASSERT_EQ(std::system(line.c_str()), 0) << line;
    struct stat big {};
    ASSERT_EQ(::stat((top + "/" + c.big_file).c_str(), &big), 0);
    const size_t floor = size_t{40} << 20;
    const ScopedGitLimits small_limits({.memory = floor});
    const size_t limit = c.widens ? git_memory_room(static_cast<uint64_t>(big.st_blocks) * 512,
                                                    host::system_memory())
                                  : floor;
    WarningLines warnings;
    EXPECT_TRUE(is_dirty(repo));
    const std::string named = "memory limit of " + std::to_string(limit >> 20) + " MiB";
    EXPECT_TRUE(std::ranges::any_of(warnings.lines,
                                    [&](const std::string& warning) {
                                      return warning.find("git status") != std::string::npos &&
                                             warning.find(named) != std::string::npos;
                                    }))
        << c.big_file << " in " << top << ", expected " << named;
  }
}

// The room follows the largest file, within what the system gives: an eighth of it, at least
// 1 GiB, is kept for the system and for kestrun.
TEST(GitChild, TheRoomNeverPassesWhatTheSystemGives) {
  constexpr uint64_t kGiB = uint64_t{1} << 30;
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  const struct {
    uint64_t largest_file;
    uint64_t system;
    uint64_t room;
  } cases[] = {{0, 24 * kGiB, 256 * kMiB},
               {kGiB, 24 * kGiB, 2304 * kMiB},
               {kGiB + 1, 24 * kGiB, 2305 * kMiB},
               {20 * kGiB, 24 * kGiB, 21 * kGiB},
               {kGiB, 2 * kGiB, kGiB},
               {kGiB, kGiB / 2, 0},
               {UINT64_MAX, 24 * kGiB, 21 * kGiB}};
  for (const auto& c : cases) {
    EXPECT_EQ(git_memory_room(c.largest_file, c.system), c.room)
        << c.largest_file << " in " << c.system;
  }
}

}  // namespace
}  // namespace kestrun::common::project_context
