// Waits and the wall clock through the interpreter's `time` module (installed by the
// bindings), looked up at each call: a wait releases the interpreter and ends on Ctrl-C, and
// tests may replace `time.sleep` and `time.time`.
#pragma once

#include "lang/value.h"

namespace kestrun::host {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual void sleep(const lang::Value& seconds) = 0;  // time.sleep(seconds)
  virtual double now() = 0;                            // time.time()
};

void set_clock(Clock* clock);
// Throw RuntimeError when no clock is installed.
void sleep(const lang::Value& seconds);
double now();

}  // namespace kestrun::host
