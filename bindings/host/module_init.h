// What every extension module does first: refuse a subinterpreter, connect the core's host
// interfaces to the interpreter and map core errors to Python exceptions.
#pragma once

#include <pybind11/pybind11.h>

namespace kestrun::bind {

// `module` is the extension module being initialised.
void init_host_services(const pybind11::module_& module);

}  // namespace kestrun::bind
