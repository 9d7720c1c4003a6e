// The metadata pass's methods of the scanner class.
#pragma once

#include <pybind11/pybind11.h>

// Hidden like pybind11's own types, which the classes here hold.
namespace kestrun::bind {
namespace __attribute__((visibility("hidden"))) treelens {

  namespace py = pybind11;

  void bind_metadata(py::object cls);

}  // namespace treelens
}  // namespace kestrun::bind
