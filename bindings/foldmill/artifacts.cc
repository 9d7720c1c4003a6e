// The preprocessor's artifact builder, artifact document and command line.
#include <pybind11/pybind11.h>

#include <string>

#include "host/py_value.h"
#include "scanner/core/gitingest_preprocessor/artifact_builder.h"
#include "scanner/core/gitingest_preprocessor/artifact_document.h"
#include "scanner/core/gitingest_preprocessor/command_line.h"

namespace kestrun::bind {

namespace {

namespace preprocessor = scanner::gitingest_preprocessor;

py::object extract_artifacts_from_content(const py::str& file_path, const py::str& content) {
  return to_python(
      preprocessor::extract_artifacts_from_content(from_pystr(file_path), from_pystr(content)));
}

void write_output_json(const py::handle& output_path, const py::handle& data) {
  // The data is converted inside a callback, so the conversion runs when the core asks for it,
  // within write_output_json, and not before the call.
  preprocessor::write_output_json(from_pypath(output_path),
                                  [&data] { return from_python_for_json(data); });
}

py::str run_preprocessor(const py::handle& input_path, const py::handle& output_path) {
  return to_pystr(
      preprocessor::run_preprocessor(from_pypath(input_path), from_pypath(output_path)));
}

// The debug switch is the module's own `_get_debug_mode`, looked up at call time.
void main_with_module(const std::string& module_name) {
  // The debug switch is read again at each query: the module is imported by name and its current
  // `_get_debug_mode` called, with the result taken through truthiness.
  preprocessor::run_command_line([&module_name] {
    return py::bool_(py::module_::import(module_name.c_str()).attr("_get_debug_mode")())
        .cast<bool>();
  });
}

}  // namespace

void bind_artifacts(py::module_& m) {
  m.def("extract_artifacts_from_content", &extract_artifacts_from_content, py::arg("file_path"),
        py::arg("content"));
  m.def("write_output_json", &write_output_json, py::arg("output_path"), py::arg("data"));
  m.def("run_preprocessor", &run_preprocessor, py::arg("input_path"), py::arg("output_path"));
  // The name is captured at bind time, so `main` always looks up the module it was loaded as.
  std::string module_name = py::str(m.attr("__name__"));
  m.def("main", [module_name] { main_with_module(module_name); });
}

}  // namespace kestrun::bind
