// The C++ base of ASTScanner: its fields and the methods that the core implements.
#pragma once

#include <pybind11/pybind11.h>

namespace kestrun::bind::treelens {

namespace py = pybind11;

// Defines the base class in `module` and returns it.
py::object define_scanner_base(py::module_& module);

}  // namespace kestrun::bind::treelens
