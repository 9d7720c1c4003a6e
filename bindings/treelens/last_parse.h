// The tree an instance's last scan parsed, so that a later pass over the same text reuses it.
// It is kept beside the instance, not in it: the instance holds only the attributes its class
// defines.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "scanner/core/ast_scanner/scanner.h"

#pragma GCC visibility push(hidden)

namespace kestrun::bind::treelens {

namespace py = pybind11;

using ParsedSourcePtr = std::shared_ptr<const scanner::ast_scanner::ParsedSource>;

// Null when the instance has parsed nothing yet.
ParsedSourcePtr last_parse(py::handle instance);

// Kept until the instance is gone; an instance that takes no weak reference keeps nothing.
void keep_last_parse(py::handle instance, ParsedSourcePtr parsed);

}  // namespace kestrun::bind::treelens

#pragma GCC visibility pop
