// The core's log sinks over the interpreter's logging.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "host/log.h"

namespace kestrun::bind {

host::LogSink* make_python_log_sink();

// The messages of the logger `name` go to whatever `module`'s attribute `logger` holds when
// they are written, as the module's code would call it: a caller may replace it. `module` must
// live as long as the interpreter.
void log_through_module(pybind11::handle module, const std::string& name);

}  // namespace kestrun::bind
