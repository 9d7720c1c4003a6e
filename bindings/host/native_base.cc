// The base class and metaclass of the classes that hold C++ state show in help() and in repr;
// they go by names of the package's rather than the binding library's.
#include <pybind11/pybind11.h>

namespace kestrun::bind {

namespace py = pybind11;

namespace {

void rename(PyObject* type, const char* name) {
  py::handle handle(type);
  py::setattr(handle, "__name__", py::str(name));
  py::setattr(handle, "__qualname__", py::str(name));
  py::setattr(handle, "__module__", py::str("kestrun._native"));
}

}  // namespace

void name_native_base() {
  py::detail::internals& internals = py::detail::get_internals();
  rename(internals.instance_base, "NativeObject");
  rename(reinterpret_cast<PyObject*>(internals.default_metaclass), "NativeType");
}

}  // namespace kestrun::bind
