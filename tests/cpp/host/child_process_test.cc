#include "host/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../lang/scratch_directory.h"
#include "host/exec_rule.h"
#include "host/interrupt.h"

namespace kestrun::host {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr milliseconds kAmpleTime{30000};
constexpr size_t kAmpleMemory = size_t{1} << 30;
constexpr size_t kAmpleOutput = size_t{1} << 20;
constexpr ChildLimits kAmple{kAmpleTime, kAmpleTime, kAmpleMemory, kAmpleOutput};

// Ample limits but the time.
ChildLimits within(milliseconds time) { return {time, kAmpleTime, kAmpleMemory, kAmpleOutput}; }

TEST(ChildProcess, CapturesStandardOutputAndExitStatus) {
  const auto result =
      run_child({"sh", "-c", "printf 'out\\n'; echo err >&2; exit 3"}, std::nullopt, kAmple);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->output, "out\n");
  EXPECT_EQ(result->exit_status, 3);
}

TEST(ChildProcess, RunsInTheGivenDirectoryWithArgumentsUntouched) {
  const auto result =
      run_child({"sh", "-c", "pwd; printf '%s' \"$1\"", "sh", "$HOME; `x`"}, "/", kAmple);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->output, "/\n$HOME; `x`");
}

// A child outlives this process when it is killed; the kernel still ends the child's spinning.
TEST(ChildProcess, TheTimeLimitAlsoBoundsTheProcessorTimeOfTheChildAndWhatItStarts) {
  // The limit is set just after the start: the shell asks a moment later.
  const auto result = run_child({"sh", "-c", "sleep 0.5; ulimit -t; sh -c 'ulimit -t'"},
                                std::nullopt, within(milliseconds(2500)));
  ASSERT_TRUE(result.has_value());
  const std::string limit = std::to_string(3 * std::max(1u, std::thread::hardware_concurrency()));
  EXPECT_EQ(result->output, limit + "\n" + limit + "\n");
}

// `count` pipelines that each hold `megabytes` in `tail` (which keeps what it read until its
// reader, a sleeping shell, takes it) at the same time, for ten seconds.
std::vector<std::string> holders(int count, int megabytes) {
  const std::string bytes = std::to_string(megabytes) + "000000";
  const std::string holder = "head -c " + bytes + " /dev/zero | tail -c " + bytes + " | sleep 10";
  std::string script;
  for (int i = 0; i < count; ++i) script += "(" + holder + ") & ";
  return {"sh", "-c", script + "wait"};
}

// One process each stays far below the limit; together they pass it, as git's status does in
// a chain of submodules, each waiting for the next.
TEST(ChildProcess, TheChildAndAllItStartedHoldTheMemoryLimitTogether) {
  const ChildLimits limits{kAmpleTime, kAmpleTime, size_t{150} << 20, kAmpleOutput};
  const auto start = steady_clock::now();
  const auto over = run_child(holders(3, 80), std::nullopt, limits);
  ASSERT_TRUE(over.has_value());
  EXPECT_EQ(over->stopped_by, ChildStop::kMemoryLimit);
  EXPECT_EQ(over->exit_status, -SIGKILL);
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(5));

  const auto under =
      run_child({"sh", "-c", "head -c 80000000 /dev/zero | tail -c 1"}, std::nullopt, limits);
  ASSERT_TRUE(under.has_value());
  EXPECT_EQ(under->stopped_by, ChildStop::kNone);
  EXPECT_EQ(under->exit_status, 0);
}

// Python holding `held` MB of its own and reading every page of a `mapped` MB file through a
// mapping, then lingering so that the limits see both.
std::vector<std::string> holding_and_mapping(int held, int mapped, const std::string& file) {
  const std::string script =
      "import mmap, sys, time\n"
      "held = b'x' * (int(sys.argv[1]) << 20)\n"
      "mapped = int(sys.argv[2]) << 20\n"
      "if mapped:\n"
      "    with open(sys.argv[3], 'wb') as f: f.truncate(mapped)\n"
      "    with open(sys.argv[3], 'rb') as f:\n"
      "        m = mmap.mmap(f.fileno(), 0, prot=mmap.PROT_READ)\n"
      "        sum(m[i] for i in range(0, mapped, 4096))\n"
      "time.sleep(1.5)\n";
  return {"python3", "-c", script, std::to_string(held), std::to_string(mapped), file};
}

// Pages of a file mapped from a disk count against the limit past their allowance alone, with
// the memory the system cannot take back: a program that maps the files it is there to read
// holds nothing for them, while one that maps a file of holes and holds memory besides is bound
// by the one limit for both.
TEST(ChildProcess, PagesMappedFromADiskCountAgainstTheMemoryLimitPastTheirAllowance) {
  if (std::system("command -v python3 > /dev/null") != 0) GTEST_SKIP() << "no python3";
  lang::ScratchDirectory scratch;
  struct statfs file_system {};
  ASSERT_EQ(::statfs(scratch.path().c_str(), &file_system), 0);
  if (file_system.f_type == TMPFS_MAGIC || file_system.f_type == RAMFS_MAGIC) {
    GTEST_SKIP() << "the scratch folder is memory, whose mapped pages are held";
  }
  const struct {
    int held;
    int mapped;
    int allowance;
    ChildStop stop;
  } cases[] = {{60, 0, 0, ChildStop::kNone},           {150, 0, 0, ChildStop::kMemoryLimit},
               {60, 60, 0, ChildStop::kMemoryLimit},   {0, 150, 0, ChildStop::kMemoryLimit},
               {60, 150, 150, ChildStop::kNone},       {0, 300, 150, ChildStop::kMemoryLimit},
               {60, 220, 150, ChildStop::kMemoryLimit}};
  for (const auto& c : cases) {
    ChildLimits limits{kAmpleTime, kAmpleTime, size_t{100} << 20, kAmpleOutput};
    limits.mapped_allowance = size_t(c.allowance) << 20;
    const auto result = run_child(holding_and_mapping(c.held, c.mapped, scratch.path() + "/file"),
                                  std::nullopt, limits);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->stopped_by, c.stop)
        << c.held << " MB held, " << c.mapped << " MB mapped, " << c.allowance << " MB allowed";
  }
}

// /proc lists a process's supplementary groups before its memory: a user of a directory service
// may be in hundreds, whose numbers take kilobytes there.
TEST(ChildProcess, TheMemoryLimitHoldsForAUserInManyGroups) {
  if (std::system("command -v python3 > /dev/null") != 0) GTEST_SKIP() << "no python3";
  const std::string script =
      "import os, sys, time\n"
      "try:\n"
      "    os.setgroups(range(1000000000, 1000002000))\n"
      "except PermissionError:\n"
      "    sys.exit(77)\n"
      "held = b'x' * (150 << 20)\n"
      "time.sleep(1.5)\n";
  const ChildLimits limits{kAmpleTime, kAmpleTime, size_t{100} << 20, kAmpleOutput};
  const auto result = run_child({"python3", "-c", script}, std::nullopt, limits);
  ASSERT_TRUE(result.has_value());
  if (result->exit_status == 77) GTEST_SKIP() << "groups cannot be set here";
  EXPECT_EQ(result->stopped_by, ChildStop::kMemoryLimit);
}

TEST(ChildProcess, OutputPastItsLimitStopsTheChildUnlessASinkTakesIt) {
  const std::vector<std::string> two_megabytes{"head", "-c", "2000000", "/dev/zero"};
  const auto kept = run_child(two_megabytes, std::nullopt, kAmple);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->stopped_by, ChildStop::kOutputLimit);
  EXPECT_LE(kept->output.size(), kAmpleOutput);

  size_t taken = 0;
  const auto sunk = run_child(two_megabytes, std::nullopt, kAmple, {},
                              [&](std::string_view chunk) { taken += chunk.size(); });
  ASSERT_TRUE(sunk.has_value());
  EXPECT_EQ(sunk->stopped_by, ChildStop::kNone);
  EXPECT_EQ(sunk->output, "");
  EXPECT_EQ(taken, 2000000u);
}

TEST(ChildProcess, TheProgramHasThisProcesssEnvironmentWithTheGivenEntriesSetOverItOrLeftOut) {
  ::setenv("KESTRUN_TEST_KEPT", "kept", 1);
  ::setenv("KESTRUN_TEST_SET", "old", 1);
  ::setenv("KESTRUN_TEST_GONE", "gone", 1);
  const auto result = run_child(
      {"sh", "-c",
       "printf '%s %s %s %s ' \"$KESTRUN_TEST_KEPT\" \"$KESTRUN_TEST_SET\" \"$KESTRUN_TEST_NEW\" "
       "\"${KESTRUN_TEST_GONE-unset}\"; env | grep -c '^KESTRUN_TEST_SET='"},
      std::nullopt, kAmple, {"KESTRUN_TEST_SET=new", "KESTRUN_TEST_NEW=1", "KESTRUN_TEST_GONE"});
  for (const char* name : {"KESTRUN_TEST_KEPT", "KESTRUN_TEST_SET", "KESTRUN_TEST_GONE"}) {
    ::unsetenv(name);
  }
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->output, "kept new 1 unset 1\n");
}

// A copy of `true` is another file: the rule that admits the system's folders leaves it out, for
// the shell the program starts as for the program itself, and for nobody else.
TEST(ChildProcess, TheProgramAndAllItStartsExecuteWhatTheRuleAdmitsAlone) {
  if (!kernel_offers_exec_rule()) GTEST_SKIP() << "the kernel offers no Landlock rule here";
  lang::ScratchDirectory scratch;
  const std::string copy = scratch.path() + "/true";
  ASSERT_EQ(std::system(("cp /bin/true '" + copy + "'").c_str()), 0);
  const std::optional<ExecRule> rule =
      ExecRule::admitting({"/bin", "/usr/bin", "/lib", "/lib64", "/usr/lib", "/usr/lib64"});
  ASSERT_TRUE(rule.has_value());
  ChildLimits confined = kAmple;
  confined.exec_rule = rule->descriptor();
  const std::vector<std::string> shell{"sh", "-c", "'" + copy + "'; echo $?; true; echo $?"};
  EXPECT_EQ(run_child(shell, std::nullopt, confined)->output, "126\n0\n");
  EXPECT_EQ(run_child(shell, std::nullopt, kAmple)->output, "0\n0\n");
  EXPECT_FALSE(run_child({copy}, std::nullopt, confined).has_value());
  EXPECT_EQ(run_child({copy}, std::nullopt, kAmple)->exit_status, 0);
}

// Each inherited descriptor reaches the program and what it starts at its own number; any other
// of this process, close-on-exec or not, reaches neither.
TEST(ChildProcess, TheProgramHoldsTheInheritedDescriptorsAloneAtTheirNumbers) {
  lang::ScratchDirectory scratch;
  std::vector<int> fds;
  for (const char* text : {"a\n", "b\n", "c\n"}) {
    const std::string file = scratch.path() + "/" + text[0];
    std::ofstream(file) << text;
    fds.push_back(::open(file.c_str(), O_RDONLY | (fds.empty() ? 0 : O_CLOEXEC)));
    ASSERT_GE(fds.back(), 0);
  }
  ChildLimits limits = kAmple;
  limits.inherited_fds = {fds[1], fds[2]};
  std::string command;
  for (const int fd : fds) command += "cat /proc/self/fd/" + std::to_string(fd) + "; ";
  const std::optional<ChildResult> result =
      run_child({"sh", "-c", "sh -c '" + command + "' 2>/dev/null"}, std::nullopt, limits);
  for (const int fd : fds) ::close(fd);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->output, "b\nc\n");
}

TEST(ChildProcess, NothingWhenTheProgramCannotStart) {
  EXPECT_FALSE(run_child({"kestrun-no-such-program"}, std::nullopt, kAmple).has_value());
  EXPECT_FALSE(run_child({"true"}, "/kestrun/no/such/directory", kAmple).has_value());
}

TEST(ChildProcess, ReportsTheSignalThatEndedTheChild) {
  const auto result = run_child({"sh", "-c", "kill -TERM $$"}, std::nullopt, kAmple);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->exit_status, -SIGTERM);
}

// Standard input of the test process replaced by a pipe nobody ever writes to or closes.
class SilentStandardInput {
 public:
  SilentStandardInput() : saved_(::dup(STDIN_FILENO)) {
    if (::pipe(ends_) != 0) throw std::runtime_error("pipe failed");
    ::dup2(ends_[0], STDIN_FILENO);
  }
  ~SilentStandardInput() {
    ::dup2(saved_, STDIN_FILENO);
    for (int fd : {saved_, ends_[0], ends_[1]}) ::close(fd);
  }

 private:
  int saved_;
  int ends_[2];
};

TEST(ChildProcess, StandardInputIsEmpty) {
  SilentStandardInput silent;
  const auto result = run_child({"sh", "-c", "cat; echo read-to-the-end"}, std::nullopt,
                                within(milliseconds(3000)));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->output, "read-to-the-end\n");
}

// True once the process has ended (gone, or a zombie nobody reaps).
bool ended(const std::string& pid) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string field;
    for (int i = 0; i < 3 && stat >> field; ++i) {
    }
    if (!stat || field == "Z") return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return false;
}

TEST(ChildProcess, ATimeLimitEndsTheChildAndAllItStarted) {
  struct Case {
    const char* name;
    const char* script;  // $1: a file for the pid of a process the child starts
  };
  const Case cases[] = {
      {"child waits, helper too", "sleep 30 & echo $! > \"$1\"; wait"},
      {"child closed its output and waits", "exec >&-; sleep 30 & echo $! > \"$1\"; wait"},
      {"child ended, its helper holds the output open", "sleep 30 & echo $! > \"$1\""},
  };
  for (const Case& c : cases) {
    lang::ScratchDirectory scratch;
    const std::string pid_file = scratch.path() + "/pid";
    const auto start = steady_clock::now();
    const auto result =
        run_child({"sh", "-c", c.script, "sh", pid_file}, std::nullopt, within(milliseconds(300)));
    ASSERT_TRUE(result.has_value()) << c.name;
    EXPECT_EQ(result->stopped_by, ChildStop::kTimeLimit) << c.name;
    EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(3)) << c.name;
    std::string pid;
    std::ifstream(pid_file) >> pid;
    ASSERT_FALSE(pid.empty()) << c.name;
    EXPECT_TRUE(ended(pid)) << c.name;
  }
}

// Waiting is what the idle limit counts, of the child and of all it started; working, however
// long, is not, and neither is waiting for a helper that works.
TEST(ChildProcess, TheIdleLimitStopsAChildThatWaitsNeverOneThatWorks) {
  struct Case {
    const char* name;
    const char* script;
    ChildStop stopped_by;
  };
  const Case cases[] = {
      {"child waits", "sleep 30", ChildStop::kIdleLimit},
      {"child and its helper wait", "sleep 30 & wait", ChildStop::kIdleLimit},
      {"child reads a FIFO no one writes", "mkfifo \"$1\" && read line < \"$1\"",
       ChildStop::kIdleLimit},
      {"child waits while a helper works", "(while :; do :; done) & sleep 2; kill $!",
       ChildStop::kNone},
  };
  const ChildLimits limits{kAmpleTime, milliseconds(500), kAmpleMemory, kAmpleOutput};
  for (const Case& c : cases) {
    lang::ScratchDirectory scratch;
    const auto start = steady_clock::now();
    const auto result =
        run_child({"sh", "-c", c.script, "sh", scratch.path() + "/fifo"}, std::nullopt, limits);
    const auto took = steady_clock::now() - start;
    ASSERT_TRUE(result.has_value()) << c.name;
    EXPECT_EQ(result->stopped_by, c.stopped_by) << c.name;
    if (c.stopped_by == ChildStop::kIdleLimit) {
      EXPECT_LT(took, std::chrono::seconds(3)) << c.name;
      EXPECT_GE(result->idle, milliseconds(500)) << c.name;
    } else {
      EXPECT_GE(took, std::chrono::seconds(2)) << c.name;
      EXPECT_LT(result->idle, milliseconds(500)) << c.name;
    }
  }
}

// git's status waits in its first thread while others look at the files of the tree, waiting on
// a cold disk; a thread held in a vfork wait, the state of a disk wait, stands for them here.
TEST(ChildProcess, AThreadWaitingOnADiskIsProgressWhileTheFirstThreadWaits) {
  if (std::system("command -v python3 > /dev/null") != 0) GTEST_SKIP() << "no python3";
  lang::ScratchDirectory scratch;
  const std::string fifo = scratch.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The spawned child waits to open the FIFO before its exec, and the spawning thread with it.
  const std::string script =
      "import os, sys, threading\n"
      "def spawn():\n"
      "    os.posix_spawn('/bin/true', ['true'], {},\n"
      "                   file_actions=[(os.POSIX_SPAWN_OPEN, 3, sys.argv[1], os.O_RDONLY, 0)])\n"
      "threading.Thread(target=spawn).start()\n";
  const ChildLimits limits{milliseconds(2000), milliseconds(500), kAmpleMemory, kAmpleOutput};
  const auto result = run_child({"python3", "-c", script, fifo}, std::nullopt, limits);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->stopped_by, ChildStop::kTimeLimit);
  EXPECT_LT(result->idle, milliseconds(500));
}

// Inside `unshare --pid --fork` without a /proc of its own, /proc numbers every process as the
// outer namespace does: the limits still see the child's group there, working and holding memory.
TEST(ChildProcess, TheLimitsSeeTheChildInAPidNamespaceThatKeptAnOuterProc) {
  const pid_t outer = ::fork();
  ASSERT_GE(outer, 0);
  if (outer == 0) {
    if (::unshare(CLONE_NEWPID) != 0) ::_exit(2);
    const pid_t inner = ::fork();  // the namespace's first process, as `--fork` makes it
    if (inner == 0) {
      const ChildLimits limits{kAmpleTime, milliseconds(500), size_t{150} << 20, kAmpleOutput};
      const auto works =
          run_child({"sh", "-c", "(while :; do :; done) & sleep 2; kill $!"}, std::nullopt, limits);
      const auto holds = run_child(holders(3, 80), std::nullopt, limits);
      ::_exit(works && works->stopped_by == ChildStop::kNone && holds &&
                      holds->stopped_by == ChildStop::kMemoryLimit
                  ? 0
                  : 1);
    }
    int status = 0;
    ::_exit(inner > 0 && ::waitpid(inner, &status, 0) == inner && WIFEXITED(status)
                ? WEXITSTATUS(status)
                : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(outer, &status, 0), outer);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no pid namespace allowed here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The line of pids a script wrote to `pid_file`, without its closing ";", once it is whole.
std::string wait_for_pids(const std::string& pid_file) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    std::string pids;
    std::getline(std::ifstream(pid_file), pids);
    if (pids.ends_with(";")) return pids.substr(0, pids.size() - 1);
    std::this_thread::sleep_for(milliseconds(10));
  }
  return {};
}

// A process that waits in run_child is ended by a signal, as `timeout` or a closed terminal
// ends kestrun: the program, blocked without using processor time, and the helper it started
// end with it instead of living on under init.
TEST(ChildProcess, TheChildAndAllItStartedEndWithThisProcessHoweverItEnds) {
  for (const int signal_number : {SIGTERM, SIGHUP, SIGKILL}) {
    lang::ScratchDirectory scratch;
    const std::string pid_file = scratch.path() + "/pids";
    const pid_t waiting = ::fork();
    ASSERT_GE(waiting, 0);
    if (waiting == 0) {
      run_child({"sh", "-c", "sleep 30 & echo \"$$ $!;\" > \"$1\"; wait", "sh", pid_file},
                std::nullopt, kAmple);
      ::_exit(0);
    }
    const std::string pids = wait_for_pids(pid_file);
    ::kill(waiting, signal_number);
    int status = 0;
    ::waitpid(waiting, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << signal_number;
    ASSERT_FALSE(pids.empty()) << signal_number;
    const std::string program = pids.substr(0, pids.find(' '));
    const std::string helper = pids.substr(pids.find(' ') + 1);
    EXPECT_TRUE(ended(program)) << signal_number;
    EXPECT_TRUE(ended(helper)) << signal_number;
  }
}

struct Interrupted : std::runtime_error {
  Interrupted() : std::runtime_error("interrupted") {}
};

TEST(ChildProcess, AnInterruptEndsTheWaitAndTheChild) {
  set_interrupt_check([] { throw Interrupted(); });
  const auto start = steady_clock::now();
  EXPECT_THROW(run_child({"sleep", "30"}, std::nullopt, kAmple), Interrupted);
  set_interrupt_check(nullptr);
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace kestrun::host
