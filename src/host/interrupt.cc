#include "host/interrupt.h"

namespace kestrun::host {

namespace {

InterruptCheck g_check = nullptr;

}  // namespace

void set_interrupt_check(InterruptCheck check) { g_check = check; }

void check_interrupt() {
  if (g_check != nullptr) g_check();
}

}  // namespace kestrun::host
