// Test-only: exposes json, repr and number parsing to pytest for comparisons with the
// interpreter.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>

#include "host/module_init.h"
#include "host/py_value.h"
#include "lang/json.h"
#include "lang/repr.h"

namespace py = pybind11;
using kestrun::bind::from_pystr;
using kestrun::bind::from_python;
using kestrun::bind::to_pystr;
using kestrun::bind::to_python;
namespace lang = kestrun::lang;

namespace {

// Separators come as an (item, key) pair, as in the separators tuple of Python's json.dumps, and
// replace both together; without them the JsonOptions defaults stay.
lang::JsonOptions json_options(std::optional<int> indent, bool ensure_ascii, bool sort_keys,
                               std::optional<std::pair<std::string, std::string>> separators) {
  lang::JsonOptions options;
  options.indent = indent;
  options.ensure_ascii = ensure_ascii;
  options.sort_keys = sort_keys;
  if (separators) {
    options.item_separator = separators->first;
    options.key_separator = separators->second;
  }
  return options;
}

// The Python value is converted with from_python, serialised by the core, and handed back through
// to_pystr.
py::str dumps(py::handle value, std::optional<int> indent, bool ensure_ascii, bool sort_keys,
              std::optional<std::pair<std::string, std::string>> separators) {
  return to_pystr(lang::json_dumps(from_python(value),
                                   json_options(indent, ensure_ascii, sort_keys, separators)));
}

// Only indent is set, so ensure_ascii, sort_keys and separators keep their JsonOptions defaults
// when writing a file.
void write_file(const std::string& path, py::handle value, std::optional<int> indent) {
  lang::JsonOptions options;
  options.indent = indent;
  lang::json_write_file(path, from_python(value), options);
}

py::object loads(py::handle text) { return to_python(lang::json_loads(from_pystr(text))); }

// repr and str both convert the whole value first, so they differ only in the core function
// applied.
py::str repr(py::handle value) { return to_pystr(lang::repr(from_python(value))); }
py::str str(py::handle value) { return to_pystr(lang::str(from_python(value))); }
py::str repr_str(py::handle text) { return to_pystr(lang::repr_str(from_pystr(text))); }
// Takes a Python bytes object and copies its raw content into std::string, not a decoded str.
py::str repr_bytes(py::bytes bytes) { return to_pystr(lang::repr_bytes(std::string(bytes))); }
py::str repr_float(double value) { return to_pystr(lang::repr_float(value)); }

// Text that does not parse gives an empty optional, which pybind11's stl conversion returns to
// Python as None.
std::optional<double> parse_float(py::handle text) { return lang::parse_float(from_pystr(text)); }

// base is passed straight through to the core parser; a failed parse maps to None, a success to
// the Python form of the parsed value.
py::object parse_int(py::handle text, int base) {
  std::optional<lang::Value> parsed = lang::parse_int(from_pystr(text), base);
  return parsed ? to_python(*parsed) : py::none();
}

}  // namespace

PYBIND11_MODULE(_probe_json, m) {
  kestrun::bind::init_host_services(m);
  // The defaults match those of Python's json.dumps: indent None, ensure_ascii true, sort_keys
  // false, separators None.
  m.def("dumps", &dumps, py::arg("value"), py::arg("indent") = py::none(),
        py::arg("ensure_ascii") = true, py::arg("sort_keys") = false,
        py::arg("separators") = py::none());
  m.def("write_file", &write_file, py::arg("path"), py::arg("value"),
        py::arg("indent") = py::none());
  m.def("loads", &loads);
  m.def("repr", &repr);
  m.def("str", &str);
  m.def("repr_str", &repr_str);
  m.def("repr_bytes", &repr_bytes);
  m.def("repr_float", &repr_float);
  m.def("parse_float", &parse_float);
  m.def("parse_int", &parse_int, py::arg("text"), py::arg("base") = 10);
}
