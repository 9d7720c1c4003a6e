#include "host/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <stdexcept>

#include "host/interrupt.h"

namespace kestrun::host {
namespace {

TEST(ChildProcess, CapturesStandardOutputAndExitStatus) {
  const auto result = run_child({"sh", "-c", "printf 'out\\n'; echo err >&2; exit 3"});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->output, "out\n");
  EXPECT_EQ(result->exit_status, 3);
}

TEST(ChildProcess, RunsInTheGivenDirectoryWithArgumentsUntouched) {
  const auto result = run_child({"sh", "-c", "pwd; printf '%s' \"$1\"", "sh", "$HOME; `x`"}, "/");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->output, "/\n$HOME; `x`");
}

TEST(ChildProcess, NothingWhenTheProgramCannotStart) {
  EXPECT_FALSE(run_child({"kestrun-no-such-program"}).has_value());
  EXPECT_FALSE(run_child({"true"}, "/kestrun/no/such/directory").has_value());
}

TEST(ChildProcess, ReportsTheSignalThatEndedTheChild) {
  const auto result = run_child({"sh", "-c", "kill -TERM $$"});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->exit_status, -SIGTERM);
}

struct Interrupted : std::runtime_error {
  Interrupted() : std::runtime_error("interrupted") {}
};

TEST(ChildProcess, AnInterruptEndsTheWaitAndTheChild) {
  set_interrupt_check([] { throw Interrupted(); });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(run_child({"sleep", "30"}), Interrupted);
  set_interrupt_check(nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace kestrun::host
