// Test-only: exposes fnmatch, paths, digests and clock forms to pytest.
#include <pybind11/pybind11.h>

#include "host/module_init.h"
#include "host/py_value.h"
#include "lang/fnmatch.h"
#include "lang/hash.h"

namespace py = pybind11;
namespace lang = kestrun::lang;
using kestrun::bind::from_pystr;
using kestrun::bind::to_pystr;

namespace {

// Text in and out with "surrogatepass", as the core stores it.
template <auto Function>
py::str text_to_text(py::handle text) {
  return to_pystr(Function(from_pystr(text)));
}

bool fnmatchcase(py::handle name, py::handle pattern) {
  return lang::fnmatchcase(from_pystr(name), from_pystr(pattern));
}

}  // namespace

PYBIND11_MODULE(_probe_paths, m) {
  kestrun::bind::init_host_services();
  m.def("fnmatch_translate", &text_to_text<lang::fnmatch_translate>);
  m.def("fnmatchcase", &fnmatchcase);
  m.def("sha256_hex", &text_to_text<lang::sha256_hex>);
  m.def("md5_hex", &text_to_text<lang::md5_hex>);
  m.def("uuid4", [] { return to_pystr(lang::uuid4()); });
}
