#include "host/py_import.h"

#include <string>

namespace kestrun::bind {

py::object import_name(const char* module_name, const char* name) {
  py::module_ source = py::module_::import(module_name);
  if (!py::hasattr(source, name)) {
    throw py::import_error(std::string("cannot import name '") + name + "' from '" + module_name +
                           "'");
  }
  return source.attr(name);
}

}  // namespace kestrun::bind
