#include "host/overrides.h"

#include "host/def_function.h"
#include "host/py_value.h"

namespace kestrun::bind {

NativeMethods::NativeMethods(py::handle cls, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    PyObject* interned = PyUnicode_InternFromString(name.c_str());
    PyObject* method = _PyType_Lookup(reinterpret_cast<PyTypeObject*>(cls.ptr()), interned);
    if (!method) throw py::attribute_error(name);
    methods_.emplace_back(interned, Py_NewRef(native_behind(method).ptr()));
  }
}

bool NativeMethods::all_native(PyTypeObject* type) const { return !first_replaced(type); }

bool NativeMethods::is_native(py::handle instance, std::string_view name) const {
  for (const auto& [interned, method] : methods_) {
    if (PyUnicode_AsUTF8(interned) == name) {
      return native_behind(_PyType_Lookup(Py_TYPE(instance.ptr()), interned)).ptr() == method;
    }
  }
  throw py::attribute_error(std::string(name));
}

const char* NativeMethods::first_replaced(PyTypeObject* type) const {
  for (const auto& [name, method] : methods_) {
    if (native_behind(_PyType_Lookup(type, name)).ptr() != method) return PyUnicode_AsUTF8(name);
  }
  return nullptr;
}

std::vector<std::string> own_methods(py::handle cls) {
  std::vector<std::string> names;
  for (auto [key, value] :
       py::reinterpret_borrow<py::dict>(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict)) {
    const std::string name = from_pystr(key);
    if (name.starts_with("__") || !PyCallable_Check(value.ptr())) continue;
    names.push_back(name);
  }
  return names;
}

void refuse_overrides(py::handle cls, const std::vector<std::string>& names) {
  // Leaked: it lives as long as the class it guards, that is the interpreter.
  auto* native = new NativeMethods(cls, names);
  py::object base = py::reinterpret_borrow<py::object>(cls);
  py::cpp_function check(
      [base, native](py::handle subclass, py::kwargs kwargs) {
        py::module_::import("builtins")
            .attr("super")(base, subclass)
            .attr("__init_subclass__")(**kwargs);
        const char* replaced =
            native->first_replaced(reinterpret_cast<PyTypeObject*>(subclass.ptr()));
        if (!replaced) return;
        throw py::type_error(from_pystr(py::str(subclass.attr("__qualname__"))) +
                             " cannot override " + from_pystr(py::str(base.attr("__name__"))) +
                             "." + replaced +
                             ": the class's own methods call it without looking it up on the "
                             "instance");
      },
      py::name("__init_subclass__"));
  cls.attr("__init_subclass__") = py::module_::import("builtins").attr("classmethod")(check);
}

}  // namespace kestrun::bind
