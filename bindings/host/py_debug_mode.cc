/*
 * Chooses the debug switch and prints a message when a module's own switch says so.
 */
#include "host/py_debug_mode.h"

#include "host/console.h"
#include "host/debug_mode.h"
#include "host/py_value.h"

namespace kestrun::bind {

py::object tracing_debug_mode() {
  py::object tracing;
  try {
    tracing = py::module_::import("kestrun.trace.autolog");
  } catch (py::error_already_set& error) {
    // Only ImportError, including ModuleNotFoundError, falls back to the environment; any other
    // error raised while the module runs propagates.
    if (!error.matches(PyExc_ImportError)) throw;
    return py::bool_(host::debug_mode_from_environment());
  }
  if (!py::hasattr(tracing, "_global_config")) {
    return py::bool_(host::debug_mode_from_environment());
  }
  // Whatever object `get` answers is returned unconverted; callers test it with is_true.
  return tracing.attr("_global_config").attr("get")("debug", false);
}

void print_when_module_debug(const std::string& module_name, py::handle message) {
  // The module is imported and the function looked up at every call.
  py::object debug_mode = py::module_::import(module_name.c_str()).attr("_get_debug_mode")();
  if (is_true(debug_mode)) host::print_out(from_pystr(py::str(message)));
}

}  // namespace kestrun::bind
