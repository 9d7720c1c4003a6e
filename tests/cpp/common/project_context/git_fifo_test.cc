// A scanned repository that holds a FIFO where git reads: the capture still completes, and says
// which git command it stopped.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "../../lang/scratch_directory.h"
#include "common/project_context/context.h"
#include "common/project_context/git_child.h"
#include "warning_lines.h"

namespace kestrun::common::project_context {
namespace {

using std::chrono::steady_clock;

void run_in(const std::string& directory, const std::string& commands) {
  const std::string line = "cd '" + directory + "' && " + commands + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(line.c_str()), 0) << commands;
}

TEST(GitFifo, ACaptureCompletesWhateverGitWaitsFor) {
  struct Case {
    const char* name;
    // Run in the work tree; $OUTSIDE is a folder next to it.
    std::string plant;
    // A status stopped at its limit leaves the tree dirty: nobody knows it clean. Where git
    // cannot even find the repository, there is no work tree to be dirty.
    bool dirty;
  };
  const Case cases[] = {
      {".gitignore at depth", "mkfifo a/b/.gitignore", true},
      {".gitattributes at depth, content to compare",
       "mkfifo a/b/.gitattributes && echo ho > a/b/app.py && touch -d @1 a/b/app.py", true},
      {"info/exclude", "rm -f .git/info/exclude && mkfifo .git/info/exclude", true},
      {"config", "rm .git/config && mkfifo .git/config", false},
      {"HEAD", "rm .git/HEAD && mkfifo .git/HEAD", false},
      {"index", "rm .git/index && mkfifo .git/index", true},
      {"core.excludesFile",
       "mkfifo \"$OUTSIDE/ignore\" && git config core.excludesFile \"$OUTSIDE/ignore\"", true},
      {"include.path", "mkfifo \"$OUTSIDE/more\" && git config include.path \"$OUTSIDE/more\"",
       false},
  };
  const ScopedGitLimits short_limit({.idle = std::chrono::milliseconds(300)});
  for (const Case& c : cases) {
    lang::ScratchDirectory scratch;
    const std::string repo = scratch.path() + "/repo";
    run_in(scratch.path(),
           "mkdir -p repo/a/b outside && cd repo && git init -q && "
           "echo hi > a/b/app.py && git add . && "
           "git -c user.name=t -c user.email=t@x commit -q -m first");
    run_in(repo, "OUTSIDE='" + scratch.path() + "/outside' && " + c.plant);

    WarningLines warnings;
    const auto start = steady_clock::now();
    const lang::Value fields = capture_context(repo, lang::Value(), direct_context_sources());
    EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(3)) << c.name;
    // One line for each git run stopped, never a path of the repository in it.
    const std::regex stopped(
        "kestrun\\.common\\.project_context: git [a-z-]+( [^ /]+)* was stopped at "
        "its limit of 300 ms without progress; the scan goes on without its answer");
    EXPECT_FALSE(warnings.lines.empty()) << c.name;
    for (const std::string& line : warnings.lines) {
      EXPECT_TRUE(std::regex_match(line, stopped)) << c.name << ": " << line;
    }
    EXPECT_EQ(static_cast<bool>(fields.get_or("is_dirty", !c.dirty)), c.dirty) << c.name;
    EXPECT_EQ(fields.get_or("project_root", lang::Value()).as_str(), repo) << c.name;
  }
}

}  // namespace
}  // namespace kestrun::common::project_context
