// The C++ base of ASTScanner: its fields and the methods that the core implements.
#pragma once

#include <pybind11/pybind11.h>

// Hidden like pybind11's own types, which the classes here hold.
namespace kestrun::bind {
namespace __attribute__((visibility("hidden"))) treelens {

  namespace py = pybind11;

  // Defines the base class in `module` and returns it.
  py::object define_scanner_base(py::module_ & module);

}  // namespace treelens
}  // namespace kestrun::bind
