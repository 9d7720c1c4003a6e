// Paths between the interpreter and the core: path objects and texts in, pathlib.Path out.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <string_view>

namespace kestrun::bind {

namespace py = pybind11;

// from_pypath, with None kept as none.
std::optional<std::string> optional_path_text(py::handle path);
// A working directory as a child process takes one: text, bytes (decoded as os.fsdecode decodes
// them, so that names which are not UTF-8 come back to the same bytes) or a path object of either;
// None kept as none.
std::optional<std::string> optional_working_directory(py::handle path);
py::object to_pypath(std::string_view text);

}  // namespace kestrun::bind
