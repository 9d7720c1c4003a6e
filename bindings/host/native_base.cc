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

// An instance's memory holds the C++ objects of its class's native bases, which its methods
// and its deallocation read as those of its class: `__class__` may change only to a class with
// the same ones, whatever the interpreter's own check of the layout allows.
PyObject* get_class(PyObject* self, void*) { return Py_NewRef(Py_TYPE(self)); }

int set_class(PyObject* self, PyObject* value, void*) {
  if (value && PyType_Check(value)) {
    auto* target = reinterpret_cast<PyTypeObject*>(value);
    if (py::detail::all_type_info(target) != py::detail::all_type_info(Py_TYPE(self))) {
      PyErr_Format(PyExc_TypeError, "__class__ assignment: '%s' object layout differs from '%s'",
                   target->tp_name, Py_TYPE(self)->tp_name);
      return -1;
    }
  }
  static PyObject* name = PyUnicode_InternFromString("__class__");
  PyObject* generic = _PyType_Lookup(&PyBaseObject_Type, name);
  return Py_TYPE(generic)->tp_descr_set(generic, self, value);
}

PyGetSetDef class_attribute = {"__class__", get_class, set_class, nullptr, nullptr};

void guard_class_assignment(PyObject* base) {
  auto* type = reinterpret_cast<PyTypeObject*>(base);
  py::object descriptor =
      py::reinterpret_steal<py::object>(PyDescr_NewGetSet(type, &class_attribute));
  if (!descriptor || PyDict_SetItemString(type->tp_dict, "__class__", descriptor.ptr()) < 0) {
    throw py::error_already_set();
  }
  PyType_Modified(type);
}

}  // namespace

void name_native_base() {
  py::detail::internals& internals = py::detail::get_internals();
  rename(internals.instance_base, "NativeObject");
  rename(reinterpret_cast<PyObject*>(internals.default_metaclass), "NativeType");
  guard_class_assignment(internals.instance_base);
}

}  // namespace kestrun::bind
