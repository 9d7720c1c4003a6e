// Methods that a class's native code calls through the instance, as the Python it stands for
// would. A subclass, a patch of the class or an attribute of the instance itself may replace
// them; the native code then goes through the instance for them, and keeps its direct path
// while none is replaced.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Hidden like pybind11's own types, which the classes here hold.
#pragma GCC visibility push(hidden)

namespace kestrun::bind {

namespace py = pybind11;

// The attributes `instance` holds itself, or a null object while it holds none. Held: a key's own
// __hash__ or __eq__ may replace them while they are read.
py::object instance_dict(py::handle instance);

class NativeMethods {
 public:
  // `names` as `cls` defines them now.
  NativeMethods(py::handle cls, const std::vector<std::string>& names);

  // Whether `instance` answers each name with the class's own method: neither its class nor
  // an attribute of its own replaces one, and no attribute hook (__getattribute__, added by a
  // subclass or patched on the class) stands in front of them.
  bool all_native(py::handle instance) const;
  bool all_native(PyTypeObject* type) const;
  // Whether `instance` answers `name` (one of the names) with the class's own.
  bool is_native(py::handle instance, std::string_view name) const;
  // The first name that `type` answers with another method, or null.
  const char* first_replaced(PyTypeObject* type) const;
  // The first name that an attribute of `instance` itself replaces, or null.
  const char* first_held(py::handle instance) const;

 private:
  // Interned names and the methods they stood for, and each name by itself; kept alive for the
  // process.
  std::vector<std::pair<PyObject*, PyObject*>> methods_;
  PyObject* names_;        // dict: name -> the interned name
  getattrofunc getattro_;  // the class's own attribute lookup
};

// The names of the methods `cls` defines itself (dunder methods left out), in class order.
std::vector<std::string> own_methods(py::handle cls);

// Methods of a class that its native code calls directly, so that nothing may replace them.
class RefusedOverrides {
 public:
  RefusedOverrides(py::handle cls, const std::vector<std::string>& names);

  // Raises the TypeError of a definition that replaces one of the names: for `type` itself
  // when it is a class being defined, for the class or the instance at a call.
  void check_class(py::handle type) const;
  void check(py::handle instance) const;

 private:
  [[noreturn]] void refuse(const std::string& who, const char* name) const;

  py::handle base_;  // the class, alive as long as the interpreter
  NativeMethods methods_;
};

// A subclass of `cls` that replaces one of `names` fails when it is defined, with a TypeError
// naming the method: the native code calls those without going through the instance. What the
// definition cannot see (a base whose __init_subclass__ stops the chain, a method assigned to a
// class later, an attribute of an instance) fails at the calls that check the answer.
const RefusedOverrides& refuse_overrides(py::handle cls, const std::vector<std::string>& names);

}  // namespace kestrun::bind

#pragma GCC visibility pop
