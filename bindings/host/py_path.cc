#include "host/py_path.h"

#include "host/py_value.h"

namespace kestrun::bind {

std::optional<std::string> optional_path_text(py::handle path) {
  if (path.is_none()) return std::nullopt;
  return from_pypath(path);
}

py::object to_pypath(std::string_view text) {
  return py::module_::import("pathlib").attr("Path")(to_pystr(text));
}

}  // namespace kestrun::bind
