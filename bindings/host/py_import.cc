#include "host/py_import.h"

#include <string>

namespace kestrun::bind {

py::object import_name(const char* module_name, const char* name) {
  py::module_ source = py::module_::import(module_name);
  if (!py::hasattr(source, name)) {
    // Raised in the interpreter, so that callers tell it apart like any ImportError.
    std::string text = std::string("cannot import name '") + name + "' from '" + module_name + "'";
    PyErr_SetString(PyExc_ImportError, text.c_str());
    throw py::error_already_set();
  }
  return source.attr(name);
}

}  // namespace kestrun::bind
