/*
 * Turns a caught interpreter error into lang::HostError, keeping its text, its class name and the
 * error itself, so the original can be raised again unchanged.
 */
#include "host/host_error.h"

#include "host/py_value.h"

namespace kestrun::bind {

lang::HostError to_host_error(py::error_already_set& error, lang::HostError::Kind kind) {
  // Only the default kind is refined: ImportError and its subclasses, such as ModuleNotFoundError,
  // become Import, while a kind a classifier chose stays.
  if (kind == lang::HostError::Kind::Other && error.matches(PyExc_ImportError)) {
    kind = lang::HostError::Kind::Import;
  }
  std::string text = from_pystr(py::str(error.value()));
  std::string class_name = from_pystr(error.type().attr("__name__"));
  return lang::HostError(kind, text, std::move(class_name), std::make_exception_ptr(error));
}

}  // namespace kestrun::bind
