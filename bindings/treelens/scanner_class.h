// The C++ base of ASTScanner: its fields and the methods that the core implements.
#pragma once

#include <pybind11/pybind11.h>

// Hidden like pybind11's own types, which the classes here hold.
#pragma GCC visibility push(hidden)

namespace kestrun::bind::treelens {

namespace py = pybind11;

// Defines the base class in `module` and returns it.
py::object define_scanner_base(py::module_& module);

}  // namespace kestrun::bind::treelens

#pragma GCC visibility pop
