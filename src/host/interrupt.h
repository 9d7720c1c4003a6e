// Long native work stays interruptible and shares the interpreter: waits (child processes,
// sleeps) ask check_interrupt() regularly, and loops that may run for more than a few
// milliseconds call poll_interrupt(). The bindings install a check that raises the
// interpreter's pending signal exception and lets its other threads take a turn.
#pragma once

namespace kestrun::host {

using InterruptCheck = void (*)();
// Releases the interpreter's lock and hands back what reacquiring it needs.
using LockRelease = void* (*)();
using LockReacquire = void (*)(void* released);

// Without a check installed (core tests) nothing interrupts a wait.
void set_interrupt_check(InterruptCheck check);
void check_interrupt();

// check_interrupt() at most once per interval, so cheap that any loop can call it: a coarse
// clock read decides.
void poll_interrupt();

void set_lock_release(LockRelease release, LockReacquire reacquire);

// While it lives the interpreter's other threads run. For work that touches no interpreter
// object and calls no host service, such as dropping the structures built for a large input.
class ReleasedInterpreter {
 public:
  ReleasedInterpreter();
  ~ReleasedInterpreter();
  ReleasedInterpreter(const ReleasedInterpreter&) = delete;
  ReleasedInterpreter& operator=(const ReleasedInterpreter&) = delete;

 private:
  void* released_;
};

// Empties each of `owned` (a Value, a unique_ptr) with the lock released: freeing what a large
// input built takes long.
template <typename... Owned>
void drop_released(Owned&... owned) {
  ReleasedInterpreter released;
  ((owned = Owned()), ...);
}

}  // namespace kestrun::host
