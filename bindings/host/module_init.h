// What every extension module does first: connect the core's host interfaces to the
// interpreter and map core errors to Python exceptions.
#pragma once

#include <pybind11/pybind11.h>

namespace kestrun::bind {

void init_host_services();

}  // namespace kestrun::bind
