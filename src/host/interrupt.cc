#include "host/interrupt.h"

#include <time.h>

#include <atomic>
#include <cstdint>

namespace kestrun::host {

namespace {

// The interpreter's own switch interval: a waiting thread asks for the lock after this long.
constexpr int64_t kPollIntervalNanoseconds = 5'000'000;

InterruptCheck g_check = nullptr;
LockRelease g_release = nullptr;
LockReacquire g_reacquire = nullptr;
std::atomic<int64_t> g_next_check_at{0};

// A few nanoseconds, where a precise clock costs several times more; its resolution of a few
// milliseconds is all the interval needs.
int64_t coarse_nanoseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

void set_interrupt_check(InterruptCheck check) { g_check = check; }

void check_interrupt() {
  if (g_check != nullptr) g_check();
}

void poll_interrupt() {
  if (g_check == nullptr) return;
  const int64_t now = coarse_nanoseconds();
  if (now < g_next_check_at.load(std::memory_order_relaxed)) return;
  g_next_check_at.store(now + kPollIntervalNanoseconds, std::memory_order_relaxed);
  g_check();
}

void set_lock_release(LockRelease release, LockReacquire reacquire) {
  g_release = release;
  g_reacquire = reacquire;
}

ReleasedInterpreter::ReleasedInterpreter() : released_(g_release ? g_release() : nullptr) {}

ReleasedInterpreter::~ReleasedInterpreter() {
  if (g_reacquire != nullptr) g_reacquire(released_);
}

}  // namespace kestrun::host
