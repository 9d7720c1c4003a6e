// Long waits (child processes, sleeps) ask check_interrupt() regularly, so that Ctrl-C ends
// them: the bindings install a check that raises the interpreter's pending signal exception.
#pragma once

namespace kestrun::host {

using InterruptCheck = void (*)();

// Without a check installed (core tests) nothing interrupts a wait.
void set_interrupt_check(InterruptCheck check);
void check_interrupt();

}  // namespace kestrun::host
