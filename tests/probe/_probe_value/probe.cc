// Test-only: exposes the value conversion to pytest.
#include <pybind11/pybind11.h>

#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "host/module_init.h"
#include "host/py_value.h"
#include "lang/errors.h"

namespace py = pybind11;
using kestrun::bind::from_python;
using kestrun::bind::to_python;

PYBIND11_MODULE(_probe_value, m) {
  kestrun::bind::init_host_services(m);
  // Converts a Python object to the internal value and back, so a test can compare the result with
  // its input.
  m.def("roundtrip", [](py::handle o) { return to_python(from_python(o)); });
  m.def("raise_os_error", [](int error_number, std::string filename) {
    throw kestrun::lang::OsError(error_number, filename);
  });
  m.def("raise_package_error", [](std::string cls, std::string message, py::dict keywords) {
    throw kestrun::lang::PackageError(cls, message, from_python(keywords));
  });
  // Failures of the C++ library and of the binding layer, each with its own text.
  m.def("raise_library_error", [](const std::string& kind) {
    // Each kind provokes a real exception: vector::at past the end, stoi on "x", get<int> on a
    // variant holding a double, and casting None to int; every branch returns int, so the lambda's
    // return type deduces to int.
    if (kind == "out_of_range") return std::vector<int>().at(3);
    if (kind == "invalid_argument") return std::stoi("x");
    if (kind == "bad_variant_access") return std::get<int>(std::variant<int, double>(1.5));
    if (kind == "cast_error") return py::none().cast<int>();
    // Any other kind throws a runtime_error with this fixed text.
    throw std::runtime_error("basic_string::_M_create");
  });
  m.def("raise_system_exit",
        [](py::handle code) { throw kestrun::lang::SystemExit(from_python(code)); });
}
