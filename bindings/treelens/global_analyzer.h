// The multi-file analyzer class of the module.
#pragma once

#include <pybind11/pybind11.h>

namespace kestrun::bind::treelens {

namespace py = pybind11;

void define_global_analyzer(py::module_& m);

}  // namespace kestrun::bind::treelens
