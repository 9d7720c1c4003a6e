// The digest library called for a local folder: what the call changes in the interpreter for
// its duration, and the library's errors that name a path.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>

namespace kestrun::bind {

namespace py = pybind11;

// Runs `call` with the access token variable hidden (the library checks its format even for a
// folder, which needs no token) and with the library's exclusion test answering from
// `left_out`, the paths relative to the folder that the library is to leave out, besides its
// own pattern set, compiled once instead of once per entry; both are restored afterwards. An
// OSError naming a path leaves as scanner::pipeline::DigestPathError.
py::object call_for_local_folder(const py::frozenset& left_out,
                                 const std::function<py::object()>& call);

}  // namespace kestrun::bind
