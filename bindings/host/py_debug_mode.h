// The debug switch of the modules that print debug lines: the tracing component's setting
// when it is installed, else the environment.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace kestrun::bind {

// `_global_config.get("debug", False)` of kestrun.trace.autolog; `KESTRUN_DEBUG` when the module
// or the name cannot be imported.
pybind11::object tracing_debug_mode();

// print(message) when the module's own `_get_debug_mode`, looked up now, answers true: a caller
// that replaces that function decides every debug line.
void print_when_module_debug(const std::string& module_name, pybind11::handle message);

}  // namespace kestrun::bind
