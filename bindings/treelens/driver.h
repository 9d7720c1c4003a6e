// The driver of the source analysis: file walker, file-level entry points, renderings,
// run_scanner and main.
#pragma once

#include <pybind11/pybind11.h>

#pragma GCC visibility push(hidden)

namespace kestrun::bind::treelens {

namespace py = pybind11;

// The walker and its tables, then the file-level entry points.
void define_file_entry_points(py::module_& module);
// format_output, _format_global_graph_pretty, run_scanner and main.
void define_driver(py::module_& module);

}  // namespace kestrun::bind::treelens

#pragma GCC visibility pop
