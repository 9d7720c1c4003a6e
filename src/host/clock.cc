/*
 * Forwards waits and wall-clock reads to whichever Clock set_clock last installed; until one is,
 * or after a null one, every call throws RuntimeError.
 */
#include "host/clock.h"

#include "lang/errors.h"

namespace kestrun::host {

namespace {

Clock* g_clock = nullptr;

Clock& clock() {
  if (!g_clock) throw lang::PyError(lang::PyErrorKind::RuntimeError, "no clock installed");
  return *g_clock;
}

}  // namespace

void set_clock(Clock* clock) { g_clock = clock; }

void sleep(const lang::Value& seconds) { clock().sleep(seconds); }

double now() { return clock().now(); }

}  // namespace kestrun::host
