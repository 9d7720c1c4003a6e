/*
 * Records, for a class and a list of method names, what `native_behind` gives for each method and
 * the class's attribute lookup, so later checks can tell whether a type or an instance still
 * answers those names with the same functions. `NativeMethods` does the comparing.
 * `RefusedOverrides` pairs it with the guarded base class and turns any replacement it finds into
 * a TypeError. `refuse_overrides` installs an `__init_subclass__` on the class, so every subclass
 * is checked as it is defined. The object it builds is never freed, and neither are the interned
 * names, so the `const char*` names handed out stay valid for the process.
 */
#include "host/overrides.h"

#include "host/def_function.h"
#include "host/py_value.h"

namespace kestrun::bind {

namespace {

std::string qualname(py::handle cls) { return from_pystr(py::str(cls.attr("__qualname__"))); }

// The answer of a membership test, whose error (a key's own __eq__ may raise) propagates.
bool found(int answer) {
  // PyDict_Contains answers -1 with the exception already set, so it is rethrown as is.
  if (answer < 0) throw py::error_already_set();
  return answer == 1;
}

}  // namespace

py::object instance_dict(py::handle instance) {
  PyObject** slot = _PyObject_GetDictPtr(instance.ptr());
  // A type without a dict slot, a dict not made yet, and an empty dict all answer the null object,
  // so callers can skip the instance at once.
  if (!slot || !*slot || !PyDict_GET_SIZE(*slot)) return py::object();
  // The slot holds a borrowed reference; the returned object takes its own, which keeps the dict
  // alive while a key's code runs.
  return py::reinterpret_borrow<py::object>(*slot);
}

NativeMethods::NativeMethods(py::handle cls, const std::vector<std::string>& names)
    : names_(PyDict_New()), getattro_(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_getattro) {
  for (const std::string& name : names) {
    PyObject* interned = PyUnicode_InternFromString(name.c_str());
    // _PyType_Lookup walks the MRO and returns a borrowed reference without setting an error when
    // nothing is found.
    PyObject* method = _PyType_Lookup(reinterpret_cast<PyTypeObject*>(cls.ptr()), interned);
    if (!method) throw py::attribute_error(name);
    methods_.emplace_back(interned, Py_NewRef(native_behind(method).ptr()));
    // Each name maps to itself, so first_held can look an instance key up and get back the
    // interned name, whose UTF-8 lives as long as the process.
    PyDict_SetItem(names_, interned, interned);
  }
}

bool NativeMethods::all_native(py::handle instance) const {
  // The type is checked first; the instance's own attributes are walked only when the class
  // passes.
  return all_native(Py_TYPE(instance.ptr())) && !first_held(instance);
}

bool NativeMethods::all_native(PyTypeObject* type) const {
  return type->tp_getattro == getattro_ && !first_replaced(type);
}

bool NativeMethods::is_native(py::handle instance, std::string_view name) const {
  for (const auto& [interned, method] : methods_) {
    if (PyUnicode_AsUTF8(interned) != name) continue;
    // Any other lookup function may answer differently from the type's dict, so the name counts as
    // replaced.
    if (Py_TYPE(instance.ptr())->tp_getattro != getattro_) return false;
    const py::object own = instance_dict(instance);
    if (own && found(PyDict_Contains(own.ptr(), interned))) return false;
    return native_behind(_PyType_Lookup(Py_TYPE(instance.ptr()), interned)).ptr() == method;
  }
  // A name that was not given at construction is an error, not a false answer.
  throw py::attribute_error(std::string(name));
}

const char* NativeMethods::first_replaced(PyTypeObject* type) const {
  for (const auto& [name, method] : methods_) {
    // The text returned points into the interned str, which is never released.
    if (native_behind(_PyType_Lookup(type, name)).ptr() != method) return PyUnicode_AsUTF8(name);
  }
  return nullptr;
}

const char* NativeMethods::first_held(py::handle instance) const {
  const py::object own = instance_dict(instance);
  if (!own) return nullptr;
  // Whichever is shorter is walked: the instance's attributes, while their keys are plain str
  // (which hash and compare without running Python code), or the names.
  if (PyDict_GET_SIZE(own.ptr()) < static_cast<Py_ssize_t>(methods_.size())) {
    PyObject* key;
    PyObject* value;
    Py_ssize_t cursor = 0;
    bool plain = true;
    while (plain && PyDict_Next(own.ptr(), &cursor, &key, &value)) {
      // A key that is not exactly str could run its own __hash__ or __eq__ during the lookup, so
      // the walk stops and the loop below answers instead.
      plain = PyUnicode_CheckExact(key);
      PyObject* name = plain ? PyDict_GetItemWithError(names_, key) : nullptr;
      if (name) return PyUnicode_AsUTF8(name);
    }
    // Every key was plain and none matched: no name is held.
    if (plain) return nullptr;
  }
  for (const auto& entry : methods_) {
    // Here a key's own __eq__ may run and raise; found rethrows it.
    if (found(PyDict_Contains(own.ptr(), entry.first))) return PyUnicode_AsUTF8(entry.first);
  }
  return nullptr;
}

std::vector<std::string> own_methods(py::handle cls) {
  std::vector<std::string> names;
  // tp_dict is read in insertion order, which is the class body's order.
  for (auto [key, value] :
       py::reinterpret_borrow<py::dict>(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict)) {
    const std::string name = from_pystr(key);
    // Names beginning with two underscores and non-callable entries such as plain data are
    // skipped.
    if (name.starts_with("__") || !PyCallable_Check(value.ptr())) continue;
    names.push_back(name);
  }
  return names;
}

RefusedOverrides::RefusedOverrides(py::handle cls, const std::vector<std::string>& names)
    : base_(cls), methods_(cls, names) {}

void RefusedOverrides::check_class(py::handle type) const {
  // Asked anew each time: a method replaced in place (its code, or the function its `def`
  // calls) leaves the class's version tag as it was.
  auto* checked = reinterpret_cast<PyTypeObject*>(type.ptr());
  // refuse always throws, so a non-null answer never returns here.
  if (const char* replaced = methods_.first_replaced(checked)) refuse(qualname(type), replaced);
}

void RefusedOverrides::check(py::handle instance) const {
  // Another class's object is no instance of ours: the method's own check of it answers.
  if (!PyType_IsSubtype(Py_TYPE(instance.ptr()), reinterpret_cast<PyTypeObject*>(base_.ptr()))) {
    return;
  }
  py::handle type(reinterpret_cast<PyObject*>(Py_TYPE(instance.ptr())));
  check_class(type);
  // The class is checked before the instance, so a class-level replacement is reported against the
  // class rather than the instance.
  if (const char* held = methods_.first_held(instance)) refuse(qualname(type) + " instance", held);
}

void RefusedOverrides::refuse(const std::string& who, const char* name) const {
  // For example: "Sub cannot override Base.run: …", where `who` is the qualified name and the base
  // is given by its plain __name__.
  throw py::type_error(who + " cannot override " + from_pystr(py::str(base_.attr("__name__"))) +
                       "." + name +
                       ": the class's own methods call it without looking it up on the instance");
}

const RefusedOverrides& refuse_overrides(py::handle cls, const std::vector<std::string>& names) {
  // Leaked: it lives as long as the class it guards, that is the interpreter.
  auto* refused = new RefusedOverrides(cls, names);
  py::object base = py::reinterpret_borrow<py::object>(cls);
  py::cpp_function check(
      [base, refused](py::handle subclass, py::kwargs kwargs) {
        // super(base, subclass) starts after `base` in the subclass's MRO, so other bases still
        // get their own hook and the class keywords. If that hook raises, the check never runs.
        py::module_::import("builtins")
            .attr("super")(base, subclass)
            .attr("__init_subclass__")(**kwargs);
        refused->check_class(subclass);
      },
      py::name("__init_subclass__"), py::arg("cls"));
  // Wrapping it in classmethod makes Python pass the new subclass as `cls`. This replaces any
  // __init_subclass__ held in the class's own dict.
  cls.attr("__init_subclass__") = py::module_::import("builtins").attr("classmethod")(check);
  return *refused;
}

}  // namespace kestrun::bind
