/*
 * Drives one source-analysis run. It checks that the path exists, then either hands a directory to
 * the injected global scan or runs the per-file stages in a fixed order, and finally asks the
 * module's writer to render and store the collected list. On the per-file path everything goes
 * into one flat results list. The workflow step reads the detection and context records already in
 * that list, and the call-graph step reads those plus the workflow records, so contexts and
 * detections must be appended first. Records are told apart only by their "stage" field.
 */
#include "scanner/core/ast_scanner/driver/run_scanner.h"

#include "lang/errors.h"
#include "lang/path.h"
#include "lang/repr.h"
#include "scanner/core/ast_scanner/logger.h"

namespace kestrun::scanner::ast_scanner {

namespace {

// Keeps only dict records whose "stage" is a string equal to `stage`, in list order. Records with
// no stage or a non-string stage are dropped quietly rather than raising.
lang::Value records_of_stage(const lang::Value& results, std::string_view stage) {
  lang::Value out = lang::Value::list();
  for (const lang::Value& record : results.as_list()) {
    const lang::Value* value = record.is_dict() ? record.get("stage") : nullptr;
    if (value && value->is_str() && value->as_str() == stage) out.append(record);
  }
  return out;
}

void append_all(lang::Value& results, const lang::Value& records) {
  for (const lang::Value& record : records.as_list()) results.append(record);
}

// Returns the count as str() renders it. A missing key raises KeyError with the key as its text;
// because the graph is appended before its counts are read, the run fails with the graph already
// in results.
std::string count_text(const lang::Value& summary, std::string_view key) {
  const lang::Value* value = summary.is_dict() ? summary.get(key) : nullptr;
  if (!value) throw lang::PyError(lang::PyErrorKind::KeyError, std::string(key));
  return lang::str(*value);
}

}  // namespace

std::string path_text_form(const std::string& path) { return lang::path::normalize(path); }

namespace {

// The file entry point for a path that names a regular file, else the directory one.
lang::Value stage(const std::string& path, EntryPoint for_file, EntryPoint for_directory,
                  ModuleNames& names) {
  // The path is normalized once, so the file test and the entry point see the same text.
  const std::string text = path_text_form(path);
  return names.entry_point(lang::path::is_file(text) ? for_file : for_directory, text);
}

}  // namespace

lang::Value stage_contexts(const std::string& path, ModuleNames& names) {
  return stage(path, EntryPoint::ExtractContextFromFile, EntryPoint::ExtractContextFromDirectory,
               names);
}

lang::Value stage_signatures(const std::string& path, ModuleNames& names) {
  return stage(path, EntryPoint::ExtractSignaturesFromFile,
               EntryPoint::ExtractSignaturesFromDirectory, names);
}

lang::Value stage_detections(const std::string& path, ModuleNames& names) {
  return stage(path, EntryPoint::ScanFile, EntryPoint::ScanDirectory, names);
}

lang::Value stage_metadata(const std::string& path, ModuleNames& names) {
  return stage(path, EntryPoint::ExtractMetadataFromFile, EntryPoint::ExtractMetadataFromDirectory,
               names);
}

void append_workflows(lang::Value& results, ModuleNames& names) {
  module_logger().info("Analyzing workflow patterns...");
  // Workflows come from the records gathered so far, so this has to run after the context and
  // detection stages have been appended.
  lang::Value found = names.detect_workflow_patterns(records_of_stage(results, "detection"),
                                                     records_of_stage(results, "context"));
  append_all(results, found);
  module_logger().info("Workflow analysis complete. Total workflows detected: " +
                       std::to_string(found.as_list().size()));
}

void append_call_graph(lang::Value& results, ModuleNames& names) {
  module_logger().info("Building call graph...");
  lang::Value graph = names.build_call_graph(records_of_stage(results, "detection"),
                                             records_of_stage(results, "workflow"),
                                             records_of_stage(results, "context"));
  results.append(graph);
  // A graph with no "summary" yields an empty dict here, and count_text then raises KeyError for
  // node_count.
  const lang::Value summary = graph.get_or("summary", lang::Value::dict());
  module_logger().info(
      "Call graph construction complete. Nodes: " + count_text(summary, "node_count") +
      ", Edges: " + count_text(summary, "edge_count"));
}

void run_scanner(const std::string& repo_path, const std::string& output_path, bool global_mode,
                 const std::string& global_emit, const std::string& output_format, bool verbose,
                 const DriverServices& services) {
  // Both conditions are needed: an empty std::function is skipped rather than called, so a host
  // without a debug hook can still pass verbose.
  if (verbose && services.enable_debug_logging) services.enable_debug_logging();
  if (!lang::path::exists(repo_path)) {
    throw lang::PyError(lang::PyErrorKind::FileNotFoundError, "Path does not exist: " + repo_path);
  }
  lang::Value results = lang::Value::list();
  if (global_mode) {
    module_logger().info("Starting GLOBAL multi-file scan of: " + repo_path);
    if (lang::path::is_file(repo_path)) {
      throw lang::PyError(lang::PyErrorKind::ValueError,
                          "Global mode requires a directory, not a single file");
    }
    // Only metadata is switched off; the other flags keep their defaults, so context, detections,
    // workflow and call graph are on and signatures are off.
    GlobalSwitches switches;
    switches.metadata = false;
    lang::Value scanned = services.global_scan(path_text_form(repo_path), switches, global_emit);
    // In "legacy" mode the whole scan value becomes one element of results. Any other mode takes
    // the scan value as the results list itself.
    if (global_emit == "legacy") {
      results.append(scanned);
    } else {
      results = scanned;
    }
    module_logger().info("Global scan complete. Total results: " +
                         std::to_string(results.as_list().size()));
  } else {
    module_logger().info("Starting context signature extraction from: " + repo_path);
    lang::Value contexts = stage_contexts(repo_path, *services.names);
    append_all(results, contexts);
    module_logger().info("Context extraction complete. Total signatures: " +
                         std::to_string(contexts.as_list().size()));
    module_logger().info("Starting detection scan of: " + repo_path);
    lang::Value detections = stage_detections(repo_path, *services.names);
    append_all(results, detections);
    module_logger().info("Detection scan complete. Total detections: " +
                         std::to_string(detections.as_list().size()));
    append_workflows(results, *services.names);
    append_call_graph(results, *services.names);
  }
  // services.names is dereferenced here on both paths, so it must be set even for a global-only
  // run.
  services.names->write_output(output_path, results, output_format);
  module_logger().info("Results written to: " + output_path);
}

}  // namespace kestrun::scanner::ast_scanner
