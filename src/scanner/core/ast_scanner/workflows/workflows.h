// Workflows of source files: the ordered chain of LLM-related step kinds that one function or
// one class performs, named, hashed and de-duplicated.
#pragma once

#include "lang/value.h"
#include "scanner/core/ast_scanner/workflows/module_helpers.h"

namespace kestrun::scanner::ast_scanner::workflows {

// `detections` and `contexts` are lists of detection and context records, possibly of several
// files; returns a new list of workflow records ("file", "stage", "workflow_id", "pattern",
// "functions", "edges", "evidence_lines", "confidence", "hash"). The inputs are not changed.
// `helpers` answer for the module functions that the detection calls by name.
lang::Value detect_workflow_patterns(const lang::Value& detections, const lang::Value& contexts,
                                     ModuleHelpers& helpers = core_helpers());

}  // namespace kestrun::scanner::ast_scanner::workflows
