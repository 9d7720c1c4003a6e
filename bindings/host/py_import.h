// Names of other modules, looked up the way Python code imports them.
#pragma once

#include <pybind11/pybind11.h>

namespace kestrun::bind {

namespace py = pybind11;

// `from module_name import name`: a missing module or name raises ImportError.
py::object import_name(const char* module_name, const char* name);

// What the code of `module` finds under the global `name` (interned, or text) when it runs: the
// module's attribute, else the builtin; without either, the interpreter's NameError.
py::object module_global(py::handle module, PyObject* name);
py::object module_global(py::handle module, const char* name);

// `import module_name` for a library that configures the interpreter's logging on import (the
// digest library sends every logger to its own sink and format): the handlers, levels and
// propagation that the process had set before stay as they were. With standard error closed
// (sys.stderr None) the library's own sink writes to the null device.
py::module_ import_keeping_logging(const char* module_name);

}  // namespace kestrun::bind
