// The console handlers kestrun installs show the records of every library's loggers: the HTTP
// library's debug line prints a request's address, key and all.
#pragma once

#include <pybind11/pybind11.h>

namespace kestrun::bind {

namespace py = pybind11;

// Adds to `handler` a filter that hands it each record with the secrets of the requests sent
// so far masked (common/secrets/redaction.h): the message formatted with its arguments, the
// exception's traceback and the stack. Other handlers still get the record as it was.
void hide_remembered_secrets(py::handle handler);

}  // namespace kestrun::bind
