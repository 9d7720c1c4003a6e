// The console handlers kestrun installs show the records of every library's loggers: the HTTP
// library's debug line prints a request's address, key and all.
#pragma once

#include <pybind11/pybind11.h>

namespace kestrun::bind {

namespace py = pybind11;

// A new class of log filters, of `module`: an instance made with a handler (`cls(handler)`) and
// added to it hands it each record with the secrets of the requests sent so far masked
// (common/secrets/redaction.h): the message formatted with its arguments, the exception's
// traceback and the stack, or the message and arguments of a record that fails to format.
// Other handlers still get the record as it was.
py::object secret_filter_class(const char* module);

}  // namespace kestrun::bind
