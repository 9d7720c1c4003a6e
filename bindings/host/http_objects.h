// The interpreter's HTTP objects behind the core's transport interfaces: replies, sessions
// and pass-through arguments, wrapped and unwrapped by the modules that talk HTTP.
#pragma once

#include <pybind11/pybind11.h>

#include "host/http.h"

namespace kestrun::bind {

namespace py = pybind11;

// Any object with `status_code`, `headers`, `content` and `json()`.
host::Reply wrap_reply(py::object reply);
// Any object with the session methods the client calls.
std::shared_ptr<host::HttpSession> wrap_session(py::object session);
host::Argument wrap_argument(py::object argument);  // None gives nullptr
std::shared_ptr<const host::HostObject> wrap_object(py::object object);

// An auth for the library's calls that sends no authorisation but what the request's headers
// carry. Its calls follow no redirect: one through the library's module-level functions would
// read ~/.netrc again.
py::object headers_only_auth();
// Defines the class of that auth, and the class of the sessions the transport opens, on the
// cloud client's module: a pickled session finds them there, and the transport looks them up
// there.
void define_headers_only_classes(py::module_& module);

// The wrapped object itself (None for nullptr).
py::object unwrap(const std::shared_ptr<const host::HostObject>& object);

// Runs a call of the interpreter; an Exception it raises becomes host::HttpFailure.
template <typename Call>
auto sorting_failures(Call call) -> decltype(call());

[[noreturn]] void throw_http_failure(py::error_already_set& error);

template <typename Call>
auto sorting_failures(Call call) -> decltype(call()) {
  try {
    return call();
  } catch (py::error_already_set& error) {
    throw_http_failure(error);
  }
}

}  // namespace kestrun::bind
