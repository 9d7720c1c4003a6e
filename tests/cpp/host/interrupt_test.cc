/*
 * Tests that poll_interrupt asks the host's check at a pace set by time rather than by calls, and
 * that drop_released frees what it is given between the release and reacquire hooks installed by
 * set_lock_release.
 */
#include "host/interrupt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "lang/value.h"

namespace kestrun::host {
namespace {

int g_checks = 0;

TEST(PollInterrupt, AsksTheHostEveryFewMillisecondsHoweverOftenItIsCalled) {
  set_interrupt_check([] { ++g_checks; });
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  long polls = 0;
  // Over 100 ms, more than 10,000 polls yielding 3 to 30 checks means roughly one check every 3 to
  // 33 ms.
  for (; std::chrono::steady_clock::now() < end; ++polls) poll_interrupt();
  set_interrupt_check(nullptr);
  EXPECT_GT(polls, 10'000);
  EXPECT_GE(g_checks, 3);
  EXPECT_LE(g_checks, 30);
}

lang::Value g_held;
std::unique_ptr<std::string> g_owned;
std::vector<std::string> g_lock_events;

std::string held_state() { return g_held.is_none() && !g_owned ? "dropped" : "held"; }

// Returns the events vector's address so record_reacquire can tell whether it was handed this
// release's state.
void* record_release() {
  g_lock_events.push_back("release, " + held_state());
  return &g_lock_events;
}

void record_reacquire(void* released) {
  g_lock_events.push_back("reacquire, " + held_state() +
                          (released == &g_lock_events ? "" : ", another state"));
}

TEST(DropReleased, FreesWhatItIsGivenWhileTheLockIsReleased) {
  g_held = lang::Value::list({lang::Value("a"), lang::Value::dict()});
  g_owned = std::make_unique<std::string>("indexes");
  set_lock_release(&record_release, &record_reacquire);
  // Both values are still held at release and both are gone by reacquire.
  drop_released(g_held, g_owned);
  set_lock_release(nullptr, nullptr);
  EXPECT_EQ(g_lock_events, (std::vector<std::string>{"release, held", "reacquire, dropped"}));
}

}  // namespace
}  // namespace kestrun::host
