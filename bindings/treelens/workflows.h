// The module functions of workflows and the per-file call graph.
#pragma once

#include <pybind11/pybind11.h>

#pragma GCC visibility push(hidden)

namespace kestrun::bind::treelens {

namespace py = pybind11;

void define_workflows(py::module_& module);

}  // namespace kestrun::bind::treelens

#pragma GCC visibility pop
