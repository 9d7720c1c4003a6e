// Repositories that name a driver git would run while kestrun asks it whether the tree changed:
// plain git runs it; kestrun's status runs it neither under the kernel's rule nor, where the
// system offers none, under the guard alone, and answers as git does without it.
#include "common/project_context/git_exec_rule.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../../lang/scratch_directory.h"
#include "common/project_context/git_child.h"
#include "common/project_context/git_facts.h"
#include "host/exec_rule.h"

namespace kestrun::common::project_context {
namespace {

void run_in(const std::string& directory, const std::string& commands) {
  const std::string line = "cd '" + directory + "' && " + commands + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(line.c_str()), 0) << commands;
}

constexpr const char* kCommit = " -c user.name=t -c user.email=t@x commit -q -m c";

// A driver section that leaves $MARKER (expanded when the case is planted) and changes nothing.
std::string driver(const std::string& name) {
  return "printf '[filter \"" + name + "\"]\\n\\tclean = touch %s; cat\\n\\trequired = true\\n' " +
         "\"$MARKER\"";
}

struct Way {
  const char* name;
  // Run in an empty scratch folder with $MARKER set; leaves the folder to ask in "ask".
  std::string plant;
  // The index the caller names, relative to the scratch folder; empty for none.
  std::string index_variable;
  bool dirty;
};

const std::vector<Way>& ways() {
  static const std::vector<Way> all = {
      {"empty driver name",
       std::string("mkdir ask && cd ask && git init -q && echo hi > app.py && "
                   "printf '* filter=\\n' > .gitattributes && git add . && git") +
           kCommit + " && " + driver("") + " >> .git/config && touch -d @1 app.py",
       "", false},
      {"include through /proc/self/cwd with the work tree elsewhere",
       "mkdir ask tree && cd ask && git init -q && git config core.worktree ../../tree && "
       "cd ../tree && echo hi > app.py && printf '* filter=x\\n' > .gitattributes && " +
           driver("x") + " > evil.inc && git --git-dir=../ask/.git add . && " +
           "git --git-dir=../ask/.git" + kCommit +
           " && git --git-dir=../ask/.git config include.path /proc/self/cwd/evil.inc && " +
           "touch -d @1 app.py",
       "", false},
      {"caller's index and a folder sharing the top's git folder",
       std::string("mkdir deep && cd deep && git init -q && echo hi > app.py && "
                   "printf '* filter=d\\n' > .gitattributes && git add . && git") +
           kCommit +
           " && cd .. && git init -q ask && cd ask && echo hi > app.py && git add . && git" +
           kCommit + " && mkdir f && echo 'gitdir: ../.git' > f/.git && git clone -q ../deep f/s" +
           " && head=$(git rev-parse HEAD) && deep=$(git -C f/s rev-parse HEAD) && " +
           "git update-index --add --cacheinfo 160000,$head,f && cp .git/index .git/caller && " +
           "git update-index --add --cacheinfo 160000,$deep,s && (cd f/s && " + driver("d") +
           " >> .git/config) && touch -d @1 f/s/app.py",
       "ask/.git/caller", true},
  };
  return all;
}

class GitExecRuleWays : public ::testing::TestWithParam<bool> {};

TEST_P(GitExecRuleWays, ADriverPlainGitRunsNeverRunsUnderKestrun) {
  const bool kernel_rule = GetParam();
  if (kernel_rule && !host::kernel_offers_exec_rule()) {
    GTEST_SKIP() << "the kernel offers no Landlock rule here";
  }
  std::optional<ScopedGitRunsUnconfined> guard_alone;
  if (!kernel_rule) guard_alone.emplace();
  for (const Way& way : ways()) {
    lang::ScratchDirectory scratch;
    const std::string marker = scratch.path() + "/marker";
    run_in(scratch.path(), "MARKER='" + marker + "' && " + way.plant);
    const std::string index =
        way.index_variable.empty() ? "" : scratch.path() + "/" + way.index_variable;
    const std::string ask = scratch.path() + "/ask";
    if (!index.empty()) ::setenv("GIT_INDEX_FILE", index.c_str(), 1);
    EXPECT_EQ(is_dirty(ask), way.dirty) << way.name;
    ::unsetenv("GIT_INDEX_FILE");
    EXPECT_FALSE(std::filesystem::exists(marker)) << way.name;
    run_in(ask, (index.empty() ? "" : "GIT_INDEX_FILE='" + index + "' ") + "git status");
    EXPECT_TRUE(std::filesystem::exists(marker)) << way.name << ": plain git runs it";
  }
}

INSTANTIATE_TEST_SUITE_P(Both, GitExecRuleWays, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "KernelRule" : "GuardAlone"; });

bool admits(const std::vector<std::string>& programs, const std::string& program) {
  return std::ranges::find(programs, program) != programs.end();
}

// The shell is admitted only for a user's command that git runs through it.
TEST(GitExecRule, AUsersCommandBringsTheShellOnlyWhereGitRunsItThroughOne) {
  const std::string cat = *program_on_path("cat", executable_search_path());
  const std::vector<std::string> plain = user_filter_programs({"cat"}, "");
  EXPECT_TRUE(admits(plain, cat));
  EXPECT_FALSE(admits(plain, "/bin/sh"));
  const std::vector<std::string> through_shell = user_filter_programs({"cat -u"}, "");
  EXPECT_TRUE(admits(through_shell, cat));
  EXPECT_TRUE(admits(through_shell, "/bin/sh"));
  const std::vector<std::string> compound = user_filter_programs({"$CAT | cat"}, "");
  EXPECT_EQ(compound, user_filter_programs({"true; cat"}, "")) << "the shell alone";
}

}  // namespace
}  // namespace kestrun::common::project_context
