// Paths between the interpreter and the core: path objects and texts in, pathlib.Path out.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

namespace kestrun::bind {

namespace py = pybind11;

// os.fspath(path): a text or a path object; anything else raises the interpreter's TypeError.
std::string path_text(py::handle path);
py::object to_pypath(std::string_view text);

}  // namespace kestrun::bind
