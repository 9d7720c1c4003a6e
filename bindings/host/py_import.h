// Names of other modules, looked up the way Python code imports them.
#pragma once

#include <pybind11/pybind11.h>

namespace kestrun::bind {

namespace py = pybind11;

// `from module_name import name`: a missing module or name raises ImportError.
py::object import_name(const char* module_name, const char* name);

}  // namespace kestrun::bind
