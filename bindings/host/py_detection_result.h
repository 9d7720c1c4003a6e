// The catalogue's answer as a Python object of the catalogue module's LLMDetectionResult class,
// looked up when called, as the module's own code would look it up.
#pragma once

#include <pybind11/pybind11.h>

#include "host/py_document.h"
#include "scanner/core/pattern_loader/detection_result.h"

namespace kestrun::bind {

// The catalogue module, as other modules import it and as its classes name their module.
inline constexpr const char* kCatalogueModule = "kestrun.scanner.core.pattern_loader";

// Its lists hold the str objects `texts` knows (made there when new).
py::object detection_result_to_python(const scanner::pattern_loader::LLMDetectionResult& result,
                                      TextMemo& texts);

}  // namespace kestrun::bind
