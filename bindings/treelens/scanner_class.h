// ASTScanner: a plain visitor class whose methods the core implements.
#pragma once

#include <pybind11/pybind11.h>

// Hidden like pybind11's own types, which the classes here hold.
#pragma GCC visibility push(hidden)

namespace kestrun::bind::treelens {

namespace py = pybind11;

py::object define_scanner_class();

// Raises the TypeError of a subclass definition when the instance's class or the instance
// itself replaces a helper that the scanner's rules call directly.
void check_scanner_helpers(py::handle self);

// Whether the class answers every method as it defines them (none patched, no attribute hook).
bool scanner_class_untouched();

}  // namespace kestrun::bind::treelens

#pragma GCC visibility pop
