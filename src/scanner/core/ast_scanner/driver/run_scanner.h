// The source-analysis stage: global or per-file analysis of a project, rendered and written.
#pragma once

#include <functional>
#include <string>

#include "lang/value.h"
#include "scanner/core/ast_scanner/global/analyzer_state.h"
#include "scanner/core/ast_scanner/module_names.h"

namespace kestrun::scanner::ast_scanner {

// Which file-level records the global analysis emits.
using GlobalSwitches = global::EmitFlags;

// What the driver reaches outside its own code.
struct DriverServices {
  ModuleNames* names = nullptr;  // the module's classes and functions, as its code reaches them
  // GlobalAnalyzer(root, switches).scan_all(emit_mode).
  std::function<lang::Value(const std::string& root, const GlobalSwitches& switches,
                            const std::string& emit_mode)>
      global_scan;
  // Sets the module's logger, then the root logger, to debug level.
  std::function<void()> enable_debug_logging;
};

// The path text as the path type renders it.
std::string path_text_form(const std::string& path);

// The per-file stages of one path: a file goes to the file entry point, anything else to
// the directory one; the per-file workflow and call-graph steps over records so far.
lang::Value stage_contexts(const std::string& path, ModuleNames& names);
lang::Value stage_signatures(const std::string& path, ModuleNames& names);
lang::Value stage_detections(const std::string& path, ModuleNames& names);
lang::Value stage_metadata(const std::string& path, ModuleNames& names);
void append_workflows(lang::Value& results, ModuleNames& names);
void append_call_graph(lang::Value& results, ModuleNames& names);

// Runs the analysis, renders it with format_output and writes the text to `output_path`
// (the rendering happens before the file is touched). Throws FileNotFoundError "Path does not
// exist: ..." and, in global mode on a file, ValueError.
void run_scanner(const std::string& repo_path, const std::string& output_path, bool global_mode,
                 const std::string& global_emit, const std::string& output_format, bool verbose,
                 const DriverServices& services);

}  // namespace kestrun::scanner::ast_scanner
