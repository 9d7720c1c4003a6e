/*
 * Converts path arguments from the interpreter into optional texts, and texts back into
 * pathlib.Path objects.
 */
#include "host/py_path.h"

#include "host/py_value.h"

namespace kestrun::bind {

std::optional<std::string> optional_path_text(py::handle path) {
  if (path.is_none()) return std::nullopt;
  return from_pypath(path);
}

std::optional<std::string> optional_working_directory(py::handle path) {
  if (path.is_none()) return std::nullopt;
  // PyOS_FSPath accepts str, bytes or an object with __fspath__, and raises TypeError for anything
  // else.
  py::object fspath = py::reinterpret_steal<py::object>(PyOS_FSPath(path.ptr()));
  if (!fspath) throw py::error_already_set();
  if (PyBytes_Check(fspath.ptr())) {
    // The filesystem encoding's decoder uses its own error handler, so undecodable bytes survive
    // as surrogates rather than failing.
    fspath = py::reinterpret_steal<py::object>(PyUnicode_DecodeFSDefaultAndSize(
        PyBytes_AS_STRING(fspath.ptr()), PyBytes_GET_SIZE(fspath.ptr())));
    if (!fspath) throw py::error_already_set();
  }
  return from_pystr(fspath);
}

py::object to_pypath(std::string_view text) {
  // pathlib is imported at every call.
  return py::module_::import("pathlib").attr("Path")(to_pystr(text));
}

}  // namespace kestrun::bind
