// Signals the interpreter has received (SIGINT as KeyboardInterrupt) end the core's long waits.
#include "host/interrupt.h"

#include <pybind11/pybind11.h>

namespace kestrun::bind {

namespace {

void raise_pending_signal() {
  if (PyErr_CheckSignals() != 0) throw pybind11::error_already_set();
}

}  // namespace

void install_interrupt_check() { host::set_interrupt_check(&raise_pending_signal); }

}  // namespace kestrun::bind
