// The console handlers kestrun installs show the records of every library's loggers: the HTTP
// library's debug line prints a request's address, key and all.
#pragma once

#include <pybind11/pybind11.h>

namespace kestrun::bind {

namespace py = pybind11;

// A new class of stream handlers, of `module`, that shows each record with the secrets of the
// requests sent so far masked (common/secrets/redaction.h): the text its formatter makes, and
// logging's error report for a record it fails to show. The record itself stays as it was, for
// the other handlers.
py::object secret_handler_class(const char* module);

}  // namespace kestrun::bind
