// Signals the interpreter has received (SIGINT as KeyboardInterrupt) end the core's long work,
// and the interpreter's other threads run while it lasts.
#include "host/interrupt.h"

#include <pybind11/pybind11.h>

namespace kestrun::bind {

namespace {

void* release_lock() { return PyEval_SaveThread(); }

void reacquire_lock(void* released) { PyEval_RestoreThread(static_cast<PyThreadState*>(released)); }

void raise_pending_signal() {
  if (PyErr_CheckSignals() != 0) throw pybind11::error_already_set();
  // Releasing the lock hands it to a thread that has asked for it; nobody waiting, it costs a
  // mutex round trip.
  reacquire_lock(release_lock());
}

}  // namespace

void install_interrupt_check() {
  host::set_interrupt_check(&raise_pending_signal);
  host::set_lock_release(&release_lock, &reacquire_lock);
}

}  // namespace kestrun::bind
