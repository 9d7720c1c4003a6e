// The multi-file analyzer class of the module.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>

#include "lang/value.h"
#include "module_names.h"
#include "scanner/core/ast_scanner/global/analyzer_state.h"

namespace kestrun::bind::treelens {

namespace py = pybind11;

void define_global_analyzer(py::module_& m);

// Only text can equal a named emit mode: any other value names none, as the empty text does.
std::string emit_mode_text(py::handle emit_mode);

// GlobalAnalyzer(root, flags).scan_all(emit_mode) run in the core alone, when `cls` is this
// module's class with its own constructor, scan_all and steps, and the module's names are its
// own; no value otherwise, and the
// caller then goes through the interpreter. The instance would be dropped after the call, so
// only its results matter, and they stay core values.
std::optional<lang::Value> scan_all_in_core(py::handle cls, py::handle root_path,
                                            const scanner::ast_scanner::global::EmitFlags& emit,
                                            ModuleNamesNow& names, const std::string& emit_mode);

}  // namespace kestrun::bind::treelens
