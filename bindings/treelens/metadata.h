// The metadata pass's methods of the scanner class.
#pragma once

#include <pybind11/pybind11.h>

#include "scanner_session.h"

// Hidden like pybind11's own types, which the classes here hold.
namespace kestrun::bind {
namespace __attribute__((visibility("hidden"))) treelens {

  void bind_metadata(py::object cls);

}  // namespace treelens
}  // namespace kestrun::bind
