/*
 * Makes ordinary Python classes by calling `type` with a name, bases and a namespace, and lets a
 * pybind11 function sit on such a class as a plain method.
 */
#include "plain_class.h"

#include "scanner/core/ast_scanner/logger.h"

namespace kestrun::bind::treelens {

// The namespace sets `__module__` to the core's module name, so the class reports that module, not
// the one that ran this code.
py::object make_plain_class(const char* name, py::tuple bases, const char* doc) {
  py::dict namespace_;
  namespace_["__doc__"] = doc;
  namespace_["__module__"] = scanner::ast_scanner::kModuleName;
  py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
  return type(name, bases, namespace_);
}

// Clears the constructor flag on the pybind11 record behind the method, so an `__init__` is
// dispatched like any other call.
void make_ordinary_method(py::handle method) {
  py::handle function = py::detail::get_function(method);
  py::detail::function_record_ptr_from_PyObject(PyCFunction_GET_SELF(function.ptr()))
      ->is_constructor = false;
}

}  // namespace kestrun::bind::treelens
