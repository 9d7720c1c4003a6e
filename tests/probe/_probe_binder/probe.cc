// Test-only: functions whose parameters pybind11 converts to C++ types, bound as every module's
// functions are, so that pytest sees how a refused argument is reported.
#include <pybind11/pybind11.h>

#include <string>

#include "host/declared_signatures.h"

namespace py = pybind11;

PYBIND11_MODULE(_probe_binder, m) {
  m.def(
      "typed", [](const std::string&, long long, double, bool, const py::list&) { return 0; },
      py::arg("text"), py::arg("number"), py::arg("ratio"), py::arg("flag") = false,
      py::arg("items") = py::list());
  kestrun::bind::declare_signatures(m);
}
