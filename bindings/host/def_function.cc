#include "host/def_function.h"

#include <pybind11/eval.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace kestrun::bind {

namespace {

using Record = py::detail::function_record;

// What pybind11 converts a function's arguments to, and how it says that it refused one.
struct Conversions {
  std::string refusal;             // "name(): incompatible function (constructor) arguments"
  std::vector<std::string> types;  // per parameter, the type shown for it, or "" for any object
};

// A builtin function to the interpreter, so profilers see its calls (they report C calls of
// builtin functions only) under `method.ml_name`, its qualified name; it binds a call's
// arguments as a `def` does, and to an instance as a builtin method does (BoundFunction).
struct DefFunction {
  PyCFunctionObject base;  // m_ml is `method`, m_module the module's name, m_self null
  PyMethodDef method;      // ml_doc is the native function's
  PyObject* native;
  PyCFunctionFastWithKeywords dispatch;  // pybind11's, called without the function object's layer
  PyObject* parameters;                  // tuple of str
  PyObject* defaults;                    // tuple: the defaults of the parameters from `required` on
  Py_ssize_t required;
  Py_ssize_t positional_only;
  PyObject* keywords;   // the `**` parameter's name, else null
  PyObject* self_type;  // the class whose method this is, else null
  // The class's C++ state, for a method (not the constructor) of a class that holds one.
  const py::detail::type_info* state;
  Role role;
  PyObject* name;
  PyObject* qualname;
  PyObject* reference;   // the `def` that raises the interpreter's error, made on first need
  PyObject* dict;        // function attributes, as a `def` has
  PyObject* class_code;  // the code of the `def` its class holds in its place, else null
  Conversions* conversions;
};

DefFunction* as_def(PyObject* object) { return reinterpret_cast<DefFunction*>(object); }

// A `def` with the same parameters and qualified name: the interpreter binds a call's arguments
// to it, and its error is the one a Python module would give.
PyObject* reference_def(DefFunction* self) {
  if (self->reference) return self->reference;
  std::string source = "def function(";
  const Py_ssize_t count = PyTuple_GET_SIZE(self->parameters);
  for (Py_ssize_t i = 0; i < count; ++i) {
    if (i) source += ", ";
    source += PyUnicode_AsUTF8(PyTuple_GET_ITEM(self->parameters, i));
    if (i >= self->required) source += "=None";
    if (i + 1 == self->positional_only) source += ", /";
  }
  if (self->keywords) {
    if (count) source += ", ";
    source += "**";
    source += PyUnicode_AsUTF8(self->keywords);
  }
  source += "): pass\n";
  try {
    py::dict scope;
    scope["__builtins__"] = py::handle(PyEval_GetBuiltins());
    py::exec(source.c_str(), scope);
    py::object function = scope["function"];
    function.attr("__name__") = py::handle(self->name);
    function.attr("__qualname__") = py::handle(self->qualname);
    self->reference = function.release().ptr();
  } catch (py::error_already_set& error) {
    error.restore();
  }
  return self->reference;
}

// Raises the error the reference `def` raises for the call that could not be bound.
PyObject* interpreter_error(DefFunction* self, PyObject* const* args, size_t nargsf,
                            PyObject* kwnames) {
  PyObject* reference = reference_def(self);
  if (!reference) return nullptr;
  PyObject* result = PyObject_Vectorcall(reference, args, nargsf, kwnames);
  if (result) {
    Py_DECREF(result);
    PyErr_Format(PyExc_SystemError, "%U() refused arguments a def accepts", self->qualname);
  }
  return nullptr;
}

// A method applies to instances of its class only, as a method of a built-in type does: its
// native code takes the instance for one, whose state it reads. An instance of a class that
// holds C++ state has none before its `__init__` ran (`cls.__new__(cls)` makes such).
bool fits_self(DefFunction* self, PyObject* first) {
  if (!self->self_type) return true;
  auto* type = reinterpret_cast<PyTypeObject*>(self->self_type);
  if (!PyObject_TypeCheck(first, type)) {
    PyErr_Format(PyExc_TypeError, "descriptor '%U' for '%s' objects doesn't apply to a '%s' object",
                 self->name, type->tp_name, Py_TYPE(first)->tp_name);
    return false;
  }
  if (!self->state || reinterpret_cast<py::detail::instance*>(first)
                          ->get_value_and_holder(self->state)
                          .holder_constructed()) {
    return true;
  }
  if (self->role == Role::kCall) {
    PyErr_Format(PyExc_TypeError, "%U() needs a '%s' object that __init__ has set up",
                 self->qualname, Py_TYPE(first)->tp_name);
  } else {
    PyErr_Format(self->role == Role::kGetter ? PyExc_AttributeError : PyExc_TypeError,
                 "%U needs a '%s' object that __init__ has set up", self->qualname,
                 Py_TYPE(first)->tp_name);
  }
  return false;
}

// The index of the parameter a keyword names, -1 when none can take it by name.
Py_ssize_t keyword_index(DefFunction* self, PyObject* keyword) {
  const Py_ssize_t count = PyTuple_GET_SIZE(self->parameters);
  for (Py_ssize_t i = self->positional_only; i < count; ++i) {
    if (PyTuple_GET_ITEM(self->parameters, i) == keyword) return i;
  }
  for (Py_ssize_t i = self->positional_only; i < count; ++i) {
    if (PyUnicode_Compare(PyTuple_GET_ITEM(self->parameters, i), keyword) == 0) return i;
  }
  return -1;
}

// Argument slots on the stack for the usual few parameters.
class Slots {
 public:
  explicit Slots(size_t size) {
    if (size > small_.size()) large_.resize(size);
    data_ = size > small_.size() ? large_.data() : small_.data();
    std::fill(data_, data_ + size, nullptr);
  }
  PyObject*& operator[](Py_ssize_t index) { return data_[index]; }
  PyObject** data() { return data_; }

 private:
  std::array<PyObject*, 16> small_;
  std::vector<PyObject*> large_;
  PyObject** data_;
};

// The type each parameter is converted to is read from pybind11's signature text
// "(self: object, line: typing.SupportsInt | typing.SupportsIndex, name: str = '') -> str".
Conversions conversions_of(const Record& record) {
  Conversions conversions{std::string(record.name) + "(): incompatible " +
                              (record.is_constructor ? "constructor" : "function") + " arguments",
                          {}};
  std::vector<std::string>& types = conversions.types;
  std::string_view text = record.signature ? record.signature : "";
  text = text.substr(0, text.rfind(") -> "));
  size_t depth = 0, start = 1;
  for (size_t i = 1; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : ',';
    if (c == '[' || c == '(') ++depth;
    if (c == ']' || c == ')') --depth;
    if (c != ',' || depth) continue;
    std::string_view parameter = text.substr(start, i - start);
    start = i + 2;
    size_t colon = parameter.find(": ");
    if (colon == std::string_view::npos) continue;
    std::string_view type = parameter.substr(colon + 2, parameter.find(" = ") - colon - 2);
    if (type.find("SupportsFloat") != std::string_view::npos) type = "float";
    if (type.find("SupportsInt") != std::string_view::npos) type = "int";
    types.emplace_back(type == "object" ? std::string_view() : type);
  }
  return conversions;
}

// Whether pybind11 converts `value` to the C++ type shown as `type`.
bool takes(const std::string& type, PyObject* value) {
  if (type == "bool") {
    return value == Py_None || PyBool_Check(value) ||
           (Py_TYPE(value)->tp_as_number && Py_TYPE(value)->tp_as_number->nb_bool);
  }
  if (type == "int") {
    int overflow = 0;
    if (PyLong_Check(value)) PyLong_AsLongLongAndOverflow(value, &overflow);
    return PyIndex_Check(value) && !overflow;
  }
  if (type == "float") return PyFloat_Check(value) || PyIndex_Check(value);
  PyObject* builtin = PyDict_GetItemString(PyEval_GetBuiltins(), type.c_str());
  return !builtin || !PyType_Check(builtin) || PyObject_IsInstance(value, builtin) == 1;
}

// pybind11 refused an argument it converts to a C++ type: the interpreter's text for it instead
// of pybind11's, which prints the repr of every argument.
void replace_conversion_error(DefFunction* self, PyObject* const* args, Py_ssize_t given) {
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
  PyObject* error = PyErr_GetRaisedException();
  PyObject* text = PyObject_Str(error);
  const char* utf8 = text ? PyUnicode_AsUTF8(text) : nullptr;
  const bool refused = utf8 && std::string_view(utf8).starts_with(self->conversions->refusal);
  Py_XDECREF(text);
  if (!refused) {
    PyErr_SetRaisedException(error);
    return;
  }
  Py_DECREF(error);
  const std::vector<std::string>& types = self->conversions->types;
  for (size_t i = 0; i < types.size() && static_cast<Py_ssize_t>(i) < given; ++i) {
    if (types[i].empty() || takes(types[i], args[i])) continue;
    if (types[i] == "int" && PyLong_Check(args[i])) {
      PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C long");
    } else {
      PyErr_Format(PyExc_TypeError, "%U() argument '%U' must be %s, not %s", self->qualname,
                   PyTuple_GET_ITEM(self->parameters, i), types[i].c_str(),
                   Py_TYPE(args[i])->tp_name);
    }
    return;
  }
  PyErr_Format(PyExc_TypeError, "%U() got an argument of a type it does not take", self->qualname);
}

PyObject* call_native(DefFunction* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
  if (Py_EnterRecursiveCall(" while calling a Python object")) return nullptr;
  const Py_ssize_t given = PyVectorcall_NARGS(nargsf);
  PyObject* result = self->dispatch(PyCFunction_GET_SELF(self->native), args, given, kwnames);
  Py_LeaveRecursiveCall();
  if (!result) replace_conversion_error(self, args, given);
  return result;
}

PyObject* call(PyObject* callable, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
  DefFunction* self = as_def(callable);
  const Py_ssize_t given = PyVectorcall_NARGS(nargsf);
  const Py_ssize_t count = PyTuple_GET_SIZE(self->parameters);
  // pybind11 fills the defaults of the parameters left out at the end itself.
  if (!kwnames && given >= self->required && given <= count) {
    if (given && !fits_self(self, args[0])) return nullptr;
    return call_native(self, args, nargsf, nullptr);
  }
  if (given > count) return interpreter_error(self, args, nargsf, kwnames);
  const Py_ssize_t keyword_count = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  // The parameters by position, then the values of the keywords the `**` parameter collects.
  Slots slots(count + keyword_count);
  std::copy(args, args + given, slots.data());
  std::vector<PyObject*> collected_names;
  for (Py_ssize_t j = 0; j < keyword_count; ++j) {
    PyObject* keyword = PyTuple_GET_ITEM(kwnames, j);
    const Py_ssize_t index = keyword_index(self, keyword);
    if (index < 0 && self->keywords) {
      slots[count + static_cast<Py_ssize_t>(collected_names.size())] = args[given + j];
      collected_names.push_back(keyword);
      continue;
    }
    if (index < 0 || slots[index]) return interpreter_error(self, args, nargsf, kwnames);
    slots[index] = args[given + j];
  }
  for (Py_ssize_t i = given; i < count; ++i) {
    if (slots[i]) continue;
    if (i < self->required) return interpreter_error(self, args, nargsf, kwnames);
    slots[i] = PyTuple_GET_ITEM(self->defaults, i - self->required);
  }
  if (count && !fits_self(self, slots[0])) return nullptr;
  if (collected_names.empty()) return call_native(self, slots.data(), count, nullptr);
  py::tuple names(collected_names.size());
  for (size_t i = 0; i < collected_names.size(); ++i) {
    PyTuple_SET_ITEM(names.ptr(), i, Py_NewRef(collected_names[i]));
  }
  return call_native(self, slots.data(), count, names.ptr());
}

PyTypeObject* def_function_type();
PyTypeObject* bound_function_type();

// A function bound to an instance, as a bound method of a builtin type is: one more builtin
// function to the interpreter, so profilers see the calls of a module function that a caller's
// class holds and took from the instance first (a stored callback). Its `__func__`, `__self__`
// and its type, called with both, make it a bound method to its callers (weakref.WeakMethod).
struct BoundFunction {
  PyCFunctionObject base;  // m_ml and m_module the function's, m_self the instance
  PyObject* function;
};

BoundFunction* as_bound(PyObject* object) { return reinterpret_cast<BoundFunction*>(object); }

PyObject* bind(PyObject* function, PyObject* instance) {
  BoundFunction* bound = PyObject_GC_New(BoundFunction, bound_function_type());
  if (!bound) return nullptr;
  bound->base.m_ml = &as_def(function)->method;
  bound->base.m_self = Py_NewRef(instance);
  bound->base.m_module = Py_XNewRef(as_def(function)->base.m_module);
  bound->base.m_weakreflist = nullptr;
  bound->base.vectorcall = [](PyObject* callable, PyObject* const* args, size_t nargsf,
                              PyObject* kwnames) {
    BoundFunction* self = as_bound(callable);
    const Py_ssize_t given = PyVectorcall_NARGS(nargsf);
    // The caller's spare slot before the arguments takes the instance, as for a bound method.
    if (nargsf & PY_VECTORCALL_ARGUMENTS_OFFSET) {
      PyObject** slots = const_cast<PyObject**>(args) - 1;
      PyObject* saved = slots[0];
      slots[0] = self->base.m_self;
      PyObject* result = call(self->function, slots, given + 1, kwnames);
      slots[0] = saved;
      return result;
    }
    const Py_ssize_t total = given + (kwnames ? PyTuple_GET_SIZE(kwnames) : 0);
    Slots slots(total + 1);
    slots[0] = self->base.m_self;
    std::copy(args, args + total, slots.data() + 1);
    return call(self->function, slots.data(), given + 1, kwnames);
  };
  bound->function = Py_NewRef(function);
  PyObject_GC_Track(bound);
  return reinterpret_cast<PyObject*>(bound);
}

// Bound to an instance as a method is.
PyObject* get(PyObject* self, PyObject* instance, PyObject*) {
  if (!instance || instance == Py_None) return Py_NewRef(self);
  return bind(self, instance);
}

PyObject* repr(PyObject* self) {
  return PyUnicode_FromFormat("<function %U at %p>", as_def(self)->qualname, self);
}

PyObject* get_name(PyObject* self, void*) { return Py_NewRef(as_def(self)->name); }
PyObject* get_qualname(PyObject* self, void*) { return Py_NewRef(as_def(self)->qualname); }
// Read from the native function, whose name the documentation leads with (the base type would
// look for the qualified name, and the type's own `__doc__` would hide its reading anyway).
PyObject* get_doc(PyObject* self, void*) {
  return PyObject_GetAttrString(as_def(self)->native, "__doc__");
}
PyObject* get_text_signature(PyObject* self, void*) {
  return PyObject_GetAttrString(as_def(self)->native, "__text_signature__");
}

// The base type's slot reads `method.ml_meth`, which the interpreter calls for an exact builtin
// function only; these functions are called through their vectorcall slot.
PyObject* not_called(PyObject*, PyObject* const*, Py_ssize_t, PyObject*) {
  PyErr_SetString(PyExc_SystemError, "a kestrun function was called without its vectorcall");
  return nullptr;
}

// The fields that may hold a reference cycle; the names stay until the object goes, as
// `method.ml_name` points into the qualified name.
#define KESTRUN_DEF_CYCLE_FIELDS(apply) \
  apply(base.m_module) apply(native) apply(defaults) apply(self_type) apply(reference) apply(dict)

int traverse(PyObject* self, visitproc visit, void* arg) {
#define KESTRUN_VISIT(field) Py_VISIT(as_def(self)->field);
  KESTRUN_DEF_CYCLE_FIELDS(KESTRUN_VISIT)
#undef KESTRUN_VISIT
  return 0;
}

int clear(PyObject* self) {
#define KESTRUN_CLEAR(field) Py_CLEAR(as_def(self)->field);
  KESTRUN_DEF_CYCLE_FIELDS(KESTRUN_CLEAR)
#undef KESTRUN_CLEAR
  return 0;
}

void dealloc(PyObject* self) {
  DefFunction* function = as_def(self);
  PyObject_GC_UnTrack(self);
  if (function->base.m_weakreflist) PyObject_ClearWeakRefs(self);
  clear(self);
  Py_CLEAR(function->parameters);
  Py_CLEAR(function->keywords);
  Py_CLEAR(function->name);
  Py_CLEAR(function->qualname);
  Py_CLEAR(function->class_code);
  delete function->conversions;
  Py_TYPE(self)->tp_free(self);
}

PyGetSetDef getset[] = {
    {"__name__", get_name, nullptr, nullptr, nullptr},
    {"__qualname__", get_qualname, nullptr, nullptr, nullptr},
    {"__doc__", get_doc, nullptr, nullptr, nullptr},
    {"__text_signature__", get_text_signature, nullptr, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

// What a bound function shows of its function: its names, documentation and attributes.
PyObject* bound_get_func(PyObject* self, void*) { return Py_NewRef(as_bound(self)->function); }
PyObject* bound_getattro(PyObject* self, PyObject* name) {
  PyObject* found = PyObject_GenericGetAttr(self, name);
  if (found || !PyErr_ExceptionMatches(PyExc_AttributeError)) return found;
  PyErr_Clear();
  return PyObject_GetAttr(as_bound(self)->function, name);
}
PyObject* bound_get_name(PyObject* self, void*) {
  return get_name(as_bound(self)->function, nullptr);
}
PyObject* bound_get_qualname(PyObject* self, void*) {
  return get_qualname(as_bound(self)->function, nullptr);
}
PyObject* bound_get_doc(PyObject* self, void*) {
  return get_doc(as_bound(self)->function, nullptr);
}
// "($self, node)": the marked first parameter is the one the instance fills, which
// inspect.signature leaves out of a bound builtin's signature.
PyObject* bound_get_text_signature(PyObject* self, void*) {
  py::object text =
      py::reinterpret_steal<py::object>(get_text_signature(as_bound(self)->function, nullptr));
  if (!text || !PyUnicode_Check(text.ptr()) || PyUnicode_GetLength(text.ptr()) < 3) {
    return text.release().ptr();
  }
  py::object parameters =
      py::reinterpret_steal<py::object>(PyUnicode_Substring(text.ptr(), 1, PY_SSIZE_T_MAX));
  return parameters ? PyUnicode_FromFormat("($%U", parameters.ptr()) : nullptr;
}

// Equal when it binds the same function to the same instance, as a bound method.
PyObject* bound_richcompare(PyObject* self, PyObject* other, int op) {
  if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(other, bound_function_type())) {
    Py_RETURN_NOTIMPLEMENTED;
  }
  const bool equal = as_bound(self)->function == as_bound(other)->function &&
                     as_bound(self)->base.m_self == as_bound(other)->base.m_self;
  return PyBool_FromLong(equal == (op == Py_EQ));
}
Py_hash_t bound_hash(PyObject* self) {
  return Py_HashPointer(as_bound(self)->base.m_self) ^ Py_HashPointer(as_bound(self)->function);
}

PyObject* bound_repr(PyObject* self) {
  return PyUnicode_FromFormat("<bound method %U of %R>", as_def(as_bound(self)->function)->qualname,
                              as_bound(self)->base.m_self);
}

// Pickled as a bound method: the instance's attribute.
PyObject* bound_reduce(PyObject* self, PyObject*) {
  PyObject* getattr = PyDict_GetItemString(PyEval_GetBuiltins(), "getattr");
  return Py_BuildValue("O(OO)", getattr, as_bound(self)->base.m_self,
                       as_def(as_bound(self)->function)->name);
}

// BoundType(function, instance), as types.MethodType(function, instance).
PyObject* bound_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  PyObject* function;
  PyObject* instance;
  if ((kwargs && PyDict_GET_SIZE(kwargs)) ||
      !PyArg_UnpackTuple(args, "method", 2, 2, &function, &instance)) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "method() takes no keyword arguments");
    return nullptr;
  }
  if (!PyObject_TypeCheck(function, def_function_type()) || instance == Py_None) {
    PyErr_SetString(PyExc_TypeError, "method() binds a kestrun function to an instance");
    return nullptr;
  }
  return bind(function, instance);
}

#define KESTRUN_BOUND_FIELDS(apply) apply(base.m_self) apply(base.m_module) apply(function)

int bound_traverse(PyObject* self, visitproc visit, void* arg) {
#define KESTRUN_VISIT(field) Py_VISIT(as_bound(self)->field);
  KESTRUN_BOUND_FIELDS(KESTRUN_VISIT)
#undef KESTRUN_VISIT
  return 0;
}

void bound_dealloc(PyObject* self) {
  PyObject_GC_UnTrack(self);
  if (as_bound(self)->base.m_weakreflist) PyObject_ClearWeakRefs(self);
#define KESTRUN_CLEAR(field) Py_CLEAR(as_bound(self)->field);
  KESTRUN_BOUND_FIELDS(KESTRUN_CLEAR)
#undef KESTRUN_CLEAR
  Py_TYPE(self)->tp_free(self);
}

PyGetSetDef bound_getset[] = {
    {"__func__", bound_get_func, nullptr, nullptr, nullptr},
    {"__name__", bound_get_name, nullptr, nullptr, nullptr},
    {"__qualname__", bound_get_qualname, nullptr, nullptr, nullptr},
    {"__doc__", bound_get_doc, nullptr, nullptr, nullptr},
    {"__text_signature__", bound_get_text_signature, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyMethodDef bound_methods[] = {{"__reduce__", bound_reduce, METH_NOARGS, nullptr},
                               {nullptr, nullptr, 0, nullptr}};

// Subtypes of the builtin function type: the interpreter's profiling hooks take any such object
// for a C function, where they ignore every other callable that is not a `def`. The builtin
// function type admits no subtype made from a spec, hence static types, one of each for every
// module of the process (the first module's), kept as long as the process.
template <PyTypeObject* (*make)()>
PyTypeObject* shared_type(const char* key) {
  static PyTypeObject* type = nullptr;
  if (type) return type;
  void* shared = py::get_shared_data(key);
  if (!shared) shared = py::set_shared_data(key, make());
  type = static_cast<PyTypeObject*>(shared);
  return type;
}

PyTypeObject* ready(PyTypeObject& type) {
  const PyVarObject head[] = {PyVarObject_HEAD_INIT(nullptr, 0)};
  type.ob_base = head[0];
  type.tp_base = &PyCFunction_Type;
  type.tp_flags |= Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL;
  type.tp_vectorcall_offset = offsetof(PyCFunctionObject, vectorcall);
  type.tp_weaklistoffset = offsetof(PyCFunctionObject, m_weakreflist);
  type.tp_call = PyVectorcall_Call;
  if (PyType_Ready(&type) < 0) throw py::error_already_set();
  return &type;
}

// Named as a function's type, so the interpreter's texts about one ("'function' object is not
// subscriptable") read as they would for a `def`.
PyTypeObject* make_def_function_type() {
  static PyTypeObject type{};
  type.tp_name = "function";
  type.tp_basicsize = sizeof(DefFunction);
  type.tp_flags = Py_TPFLAGS_METHOD_DESCRIPTOR | Py_TPFLAGS_DISALLOW_INSTANTIATION;
  type.tp_dictoffset = offsetof(DefFunction, dict);
  type.tp_descr_get = get;
  type.tp_repr = repr;
  // Equal only to itself, as a `def`; the base type compares the C function and `__self__`.
  type.tp_hash = PyBaseObject_Type.tp_hash;
  type.tp_richcompare = PyBaseObject_Type.tp_richcompare;
  type.tp_traverse = traverse;
  type.tp_clear = clear;
  type.tp_dealloc = dealloc;
  type.tp_getset = getset;
  return ready(type);
}

PyTypeObject* make_bound_function_type() {
  static PyTypeObject type{};
  type.tp_name = "method";
  type.tp_basicsize = sizeof(BoundFunction);
  type.tp_new = bound_new;
  type.tp_getattro = bound_getattro;
  type.tp_repr = bound_repr;
  type.tp_hash = bound_hash;
  type.tp_richcompare = bound_richcompare;
  type.tp_traverse = bound_traverse;
  type.tp_dealloc = bound_dealloc;
  type.tp_getset = bound_getset;
  type.tp_methods = bound_methods;
  return ready(type);
}

PyTypeObject* def_function_type() {
  return shared_type<make_def_function_type>("kestrun_def_function_type");
}

PyTypeObject* bound_function_type() {
  return shared_type<make_bound_function_type>("kestrun_bound_function_type");
}

}  // namespace

bool positional_only(const Record& record) {
  return record.args.size() < record.nargs_pos && record.nargs_pos > (record.is_method ? 1U : 0U);
}

std::string parameter_name(const Record& record, size_t index) {
  if (index < record.args.size()) return record.args[index].name;
  const size_t self_count = record.is_method ? 1 : 0;
  return index < self_count ? "self" : "arg" + std::to_string(index - self_count);
}

py::object def_function(py::handle native, const FunctionNames& names, py::handle self_class,
                        Role role) {
  py::handle function = py::detail::get_function(native);
  const Record& record =
      *py::detail::function_record_ptr_from_PyObject(PyCFunction_GET_SELF(function.ptr()));
  const size_t count = record.nargs_pos;
  py::tuple parameters(count);
  size_t required = count;
  std::vector<py::handle> defaults;
  for (size_t i = 0; i < count; ++i) {
    parameters[i] = py::reinterpret_steal<py::str>(
        PyUnicode_InternFromString(parameter_name(record, i).c_str()));
    py::handle value = i < record.args.size() ? record.args[i].value : py::handle();
    if (value && required == count) required = i;
    if (required < count) {
      if (!value) py::pybind11_fail("a parameter without default follows one with a default");
      defaults.push_back(value);
    }
  }
  py::tuple default_values(defaults.size());
  for (size_t i = 0; i < defaults.size(); ++i) default_values[i] = defaults[i];
  py::object keywords = record.has_kwargs ? py::str(std::string(names.keywords)) : py::object();
  py::object name = py::str(names.name);
  py::object qualname = py::str(names.qualname);
  py::object module = py::str(names.module);
  const char* qualname_text = PyUnicode_AsUTF8(qualname.ptr());
  if (!qualname_text) throw py::error_already_set();
  auto conversions = std::make_unique<Conversions>(conversions_of(record));

  DefFunction* self = PyObject_GC_New(DefFunction, def_function_type());
  if (!self) throw py::error_already_set();
  self->method = {qualname_text,
                  reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(not_called)),
                  METH_FASTCALL | METH_KEYWORDS,
                  reinterpret_cast<PyCFunctionObject*>(function.ptr())->m_ml->ml_doc};
  self->base.m_ml = &self->method;
  self->base.m_self = nullptr;
  self->base.m_module = module.release().ptr();
  self->base.m_weakreflist = nullptr;
  self->base.vectorcall = call;
  self->native = function.inc_ref().ptr();
  self->dispatch = reinterpret_cast<PyCFunctionFastWithKeywords>(
      reinterpret_cast<void (*)()>(PyCFunction_GET_FUNCTION(function.ptr())));
  self->parameters = parameters.release().ptr();
  self->defaults = default_values.release().ptr();
  self->required = static_cast<Py_ssize_t>(required);
  self->positional_only = positional_only(record) ? static_cast<Py_ssize_t>(count) : 0;
  self->keywords = keywords.release().ptr();
  self->self_type = self_class ? Py_NewRef(self_class.ptr()) : nullptr;
  self->state = self_class && !record.is_constructor
                    ? py::detail::get_type_info(reinterpret_cast<PyTypeObject*>(self_class.ptr()))
                    : nullptr;
  self->role = role;
  self->name = name.release().ptr();
  self->qualname = qualname.release().ptr();
  self->reference = nullptr;
  self->dict = nullptr;
  self->class_code = nullptr;
  self->conversions = conversions.release();
  PyObject_GC_Track(self);
  return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(self));
}

py::object method_of_class(py::handle function) {
  DefFunction* def = as_def(function.ptr());
  // The name the `def` reaches the function by, from the scope that made it.
  constexpr std::string_view target = "native";
  std::string parameters, arguments;
  auto add = [](std::string& list, std::string_view item) {
    if (!list.empty()) list += ", ";
    list += item;
  };
  const Py_ssize_t count = PyTuple_GET_SIZE(def->parameters);
  for (Py_ssize_t i = 0; i < count; ++i) {
    const std::string_view name = PyUnicode_AsUTF8(PyTuple_GET_ITEM(def->parameters, i));
    if (name == target) {
      py::pybind11_fail("a parameter named \"native\" hides the method's function");
    }
    add(parameters, name);
    add(arguments, name);
    if (i + 1 == def->positional_only) add(parameters, "/");
  }
  if (def->keywords) {
    const std::string rest = std::string("**") + PyUnicode_AsUTF8(def->keywords);
    add(parameters, rest);
    add(arguments, rest);
  }
  const std::string name = PyUnicode_AsUTF8(def->name);
  const std::string source = "def make(native):\n def " + name + "(" + parameters +
                             "): return native(" + arguments + ")\n return " + name + "\n";
  py::dict scope;
  scope["__builtins__"] = py::handle(PyEval_GetBuiltins());
  py::object module = py::reinterpret_steal<py::object>(
      Py_CompileString(source.c_str(), "<native code>", Py_file_input));
  if (!module) throw py::error_already_set();
  if (!PyEval_EvalCode(module.ptr(), scope.ptr(), scope.ptr())) throw py::error_already_set();
  py::object method = scope["make"](function);
  // Its frame in a traceback reads "<native code>", line 1, in the method's qualified name.
  py::object code = method.attr("__code__")
                        .attr("replace")(py::arg("co_qualname") = py::handle(def->qualname),
                                         py::arg("co_firstlineno") = 1);
  method.attr("__code__") = code;
  method.attr("__qualname__") = py::handle(def->qualname);
  method.attr("__module__") = py::handle(def->base.m_module);
  py::object doc = py::reinterpret_steal<py::object>(get_doc(function.ptr(), nullptr));
  if (!doc) throw py::error_already_set();
  method.attr("__doc__") = doc;
  if (PyTuple_GET_SIZE(def->defaults)) method.attr("__defaults__") = py::handle(def->defaults);
  Py_XSETREF(def->class_code, code.release().ptr());
  return method;
}

py::handle native_behind(py::handle member) {
  if (member && PyFunction_Check(member.ptr())) {
    // The class's own `def` while it has its code and defaults: its call is the native one.
    PyObject* closure = PyFunction_GET_CLOSURE(member.ptr());
    PyObject* target = closure && PyTuple_GET_SIZE(closure) == 1
                           ? PyCell_GET(PyTuple_GET_ITEM(closure, 0))
                           : nullptr;
    if (target && PyObject_TypeCheck(target, def_function_type()) &&
        PyFunction_GET_CODE(member.ptr()) == as_def(target)->class_code &&
        PyFunction_GET_DEFAULTS(member.ptr()) ==
            (PyTuple_GET_SIZE(as_def(target)->defaults) ? as_def(target)->defaults : nullptr) &&
        !PyFunction_GET_KW_DEFAULTS(member.ptr())) {
      return as_def(target)->native;
    }
    return member;
  }
  if (member && PyObject_TypeCheck(member.ptr(), bound_function_type())) {
    member = as_bound(member.ptr())->function;
  }
  if (member && PyObject_TypeCheck(member.ptr(), def_function_type())) {
    return as_def(member.ptr())->native;
  }
  return py::detail::get_function(member);
}

}  // namespace kestrun::bind
