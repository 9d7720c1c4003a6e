/*
 * Builds classes by calling `type(name, bases, namespace)` as a class statement would, and turns
 * pybind11 functions marked as constructors back into ordinary methods.
 */
#include "host/plain_class.h"

namespace kestrun::bind {

py::object make_plain_class(const char* module, const char* name, py::tuple bases,
                            const char* doc, py::dict body) {
  py::dict namespace_;
  if (doc) namespace_["__doc__"] = doc;
  namespace_["__module__"] = module;
  // Body entries are copied after __doc__ and __module__, so the body can replace either.
  for (auto [key, value] : body) namespace_[key] = value;
  py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
  return type(name, bases, namespace_);
}

void make_ordinary_method(py::handle method) {
  py::handle function = py::detail::get_function(method);
  // The function record is reached through the PyCFunction's self object.
  py::detail::function_record_ptr_from_PyObject(PyCFunction_GET_SELF(function.ptr()))
      ->is_constructor = false;
}

}  // namespace kestrun::bind
