// Paths handed back to the interpreter as pathlib.Path (paths coming in: from_pypath).
#pragma once

#include <pybind11/pybind11.h>

#include <string_view>

namespace kestrun::bind {

namespace py = pybind11;

py::object to_pypath(std::string_view text);

}  // namespace kestrun::bind
