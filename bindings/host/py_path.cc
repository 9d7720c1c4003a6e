#include "host/py_path.h"

#include "host/py_value.h"

namespace kestrun::bind {

py::object to_pypath(std::string_view text) {
  return py::module_::import("pathlib").attr("Path")(to_pystr(text));
}

}  // namespace kestrun::bind
