// Calls into the interpreter whose ordinary errors (the Exception family) the core handles:
// they arrive as lang::HostError, classified, with the original kept. Interruptions and exit
// requests pass unchanged.
#pragma once

#include <pybind11/pybind11.h>

#include <exception>
#include <utility>

#include "lang/errors.h"

namespace kestrun::bind {

namespace py = pybind11;

// The exception the interpreter sees when `error` leaves a binding: the original of a HostError,
// the mapped class of a core error.
py::object exception_object(std::exception_ptr error);

// The error's kind: Import for ImportError, else Other; `classify` may name a finer kind.
lang::HostError to_host_error(py::error_already_set& error,
                              lang::HostError::Kind kind = lang::HostError::Kind::Other);

template <typename Call>
auto guarded_call(Call call) -> decltype(call()) {
  try {
    return call();
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_Exception)) throw;
    throw to_host_error(error);
  }
}

template <typename Call, typename Classify>
auto guarded_call(Call call, Classify classify) -> decltype(call()) {
  try {
    return call();
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_Exception)) throw;
    throw to_host_error(error, classify(error));
  }
}

}  // namespace kestrun::bind
