// The source-analysis stage: global or per-file analysis of a project, rendered and written.
#pragma once

#include <functional>
#include <string>

#include "lang/value.h"
#include "scanner/core/ast_scanner/detection/catalogue.h"
#include "scanner/core/ast_scanner/global/analyzer_state.h"

namespace kestrun::scanner::ast_scanner {

// Which file-level records the global analysis emits.
using GlobalSwitches = global::EmitFlags;

// What the driver reaches outside its own code.
struct DriverServices {
  Catalogue* catalogue = nullptr;  // null: the built-in provider table alone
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
lang::Value stage_contexts(const std::string& path);
lang::Value stage_signatures(const std::string& path);
lang::Value stage_detections(const std::string& path, Catalogue* catalogue);
lang::Value stage_metadata(const std::string& path, Catalogue* catalogue);
void append_workflows(lang::Value& results);
void append_call_graph(lang::Value& results);

// Runs the analysis, renders it with format_output and writes the text to `output_path`
// (the rendering happens before the file is touched). Throws FileNotFoundError "Path does not
// exist: ..." and, in global mode on a file, ValueError.
void run_scanner(const std::string& repo_path, const std::string& output_path, bool global_mode,
                 const std::string& global_emit, const std::string& output_format, bool verbose,
                 const DriverServices& services);

}  // namespace kestrun::scanner::ast_scanner
