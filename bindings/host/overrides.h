// Methods that a class's native code calls through the instance, as the Python it stands for
// would. A subclass (or a patch of the class) may replace them; the native code then goes
// through the instance for them, and keeps its direct path while none is replaced.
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

class NativeMethods {
 public:
  // `names` as `cls` defines them now.
  NativeMethods(py::handle cls, const std::vector<std::string>& names);

  // Whether the class of `instance` answers each name with the class's own method.
  bool all_native(py::handle instance) const { return all_native(Py_TYPE(instance.ptr())); }
  bool all_native(PyTypeObject* type) const;
  // Whether the class of `instance` answers `name` (one of the names) with the class's own.
  bool is_native(py::handle instance, std::string_view name) const;
  // The first name that `type` answers with another method, or null.
  const char* first_replaced(PyTypeObject* type) const;

 private:
  // Interned names and the methods they stood for; both kept alive for the process.
  std::vector<std::pair<PyObject*, PyObject*>> methods_;
};

// The names of the methods `cls` defines itself (dunder methods left out), in class order.
std::vector<std::string> own_methods(py::handle cls);

// A subclass of `cls` that replaces one of `names` fails when it is defined, with a TypeError
// naming the method: the native code calls those without going through the instance.
void refuse_overrides(py::handle cls, const std::vector<std::string>& names);

}  // namespace kestrun::bind

#pragma GCC visibility pop
