// The module's own name: its functions are looked up at call time, so a caller that replaces
// one changes what the others use.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace kestrun::bind::originmark {

std::string& module_name();
pybind11::object module_attribute(const char* name);

}  // namespace kestrun::bind::originmark
