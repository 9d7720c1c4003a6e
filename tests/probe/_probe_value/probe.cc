// Test-only: exposes the value conversion to pytest.
#include <pybind11/pybind11.h>

#include "host/module_init.h"
#include "host/py_value.h"
#include "lang/errors.h"

namespace py = pybind11;
using kestrun::bind::from_python;
using kestrun::bind::to_python;

PYBIND11_MODULE(_probe_value, m) {
  kestrun::bind::init_host_services();
  m.def("roundtrip", [](py::handle o) { return to_python(from_python(o)); });
  m.def("raise_os_error", [](int error_number, std::string filename) {
    throw kestrun::lang::OsError(error_number, filename);
  });
  m.def("raise_package_error", [](std::string cls, std::string message, py::dict keywords) {
    throw kestrun::lang::PackageError(cls, message, from_python(keywords));
  });
  m.def("raise_system_exit",
        [](py::handle code) { throw kestrun::lang::SystemExit(from_python(code)); });
}
